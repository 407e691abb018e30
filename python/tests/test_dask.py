"""A matrix split across the workers of a dask.distributed cluster: the shares,
computed in two worker processes and combined, equal one run in this process."""

import os
import sys

import numpy as np
import pytest

import quorvant

distributed = pytest.importorskip("distributed")


def share(data, pairs):
    """One worker's job: the matrix of some pairs (the module is imported there)."""
    import quorvant as q
    return q.polychoric_matrix(data, pairs=pairs, method="joint", jobs=1)


def test_matrix_through_a_local_cluster_equals_one_run(monkeypatch):
    rng = np.random.default_rng(23)
    latent = 0.6 * rng.normal(size=(500, 1)) + 0.8 * rng.normal(size=(500, 8))
    data = np.digitize(latent, [-1.2, -0.3, 0.4, 1.1]).astype(float) + 1
    data[rng.random(data.shape) < 0.01] = np.nan
    # The worker processes import the package from the same build tree.
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join([p for p in sys.path if p]))

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        shares = quorvant.split_pairs(data.shape[1], 4)
        futures = client.map(share, [data] * len(shares), shares, pure=False)
        parts = client.gather(futures)

    combined = quorvant.combine_matrices(parts)
    whole = quorvant.polychoric_matrix(data, method="joint", jobs=2)
    assert np.array_equal(combined.rho, whole.rho, equal_nan=True)
    assert np.array_equal(combined.se, whole.se, equal_nan=True)
    assert combined.smallest_eigenvalue == whole.smallest_eigenvalue
    assert [(p["item1"], p["item2"], p["rho"], p["se"], p["g2"]) for p in combined.pairs] == \
        [(p["item1"], p["item2"], p["rho"], p["se"], p["g2"]) for p in whole.pairs]
