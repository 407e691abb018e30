#!/usr/bin/env python3
"""Maximum-likelihood rho of 2 x 2 tables with huge count ratios, in high
precision, for both models: the independent reference of
tests/fit/count_ratio_test.cpp and of the count-ratio range in
docs/STATISTICS.md.

A 2 x 2 table has three free cell probabilities and both models three
parameters (rho and a threshold each), so the maximum-likelihood fit
reproduces the table: the thresholds give the margins and rho the corner
cell. Here each is solved with mpmath at 40 digits, from the upper tails
(the cell of the second categories of both raters and the second
categories' margins), so that nothing is taken as a difference of numbers
near 1:

  exact  P(X > h, Y > k; rho) = n22 / N, with Q(h) = (n21 + n22) / N and
         Q(k) = (n12 + n22) / N (Q the upper normal tail); the bivariate
         tail by quadrature of phi(x) Q((k - rho x) / s) from h to infinity.
  grid   the 51-point latent grid (-5, -4.8, ..., 5, normal weights summed
         to 1): a rater with threshold t answers 2 at point y with
         probability Q((t / sqrt(r) - y) / sqrt((1 - r) / r)); the margins
         and the corner cell are sums over the grid. The normal tail is
         exact here (the program's PHI is AS 66, good to about 1e-8 in the
         centre), so the two agree to about 1e-7 in rho on ordinary tables.

Both are solved for a positive correlation (the tables below have one).
The mirror table 1 1 / 1 R (both raters' scales reversed) has the same rho
in both models (the grid is symmetric about 0), which the test uses too.
Prints one line per table: name, counts, exact rho, grid rho (or "-"
where the grid cannot fit the table inside |rho| < 1).

    python3 tools/count-ratio-reference.py > /tmp/reference.txt
"""

import sys

import mpmath as mp

mp.mp.dps = 40


def upper_tail(z):
    return mp.erfc(z / mp.sqrt(2)) / 2


def tail_quantile(q):
    """z with Q(z) = q, for 0 < q < 1."""
    guess = mp.sqrt(2) * mp.erfinv(1 - 2 * q) if q > mp.mpf("1e-10") else mp.sqrt(-2 * mp.log(q))
    return mp.findroot(lambda z: mp.log(upper_tail(z)) - mp.log(q), guess)


def bvn_upper(h, k, rho):
    s = mp.sqrt(1 - rho * rho)
    f = lambda x: mp.npdf(x) * upper_tail((k - rho * x) / s)
    return mp.quad(f, [h, h + 1, h + 4, mp.inf])


def exact_rho(n):
    a, b, c, d = (mp.mpf(v) for v in n)
    total = a + b + c + d
    h = tail_quantile((c + d) / total)
    k = tail_quantile((b + d) / total)
    target = d / total
    # Solve on Fisher's z, where the corner cell is smooth up to rho = 1.
    g = lambda z: mp.log(bvn_upper(h, k, mp.tanh(z))) - mp.log(target)
    z = mp.findroot(g, (mp.mpf(0.5), mp.mpf(1.5)), solver="anderson")
    return mp.tanh(z)


YCLASS = [mp.mpf(c) / 5 - 5 for c in range(51)]
_W = [mp.exp(-y * y / 2) for y in YCLASS]
PCLASS = [w / mp.fsum(_W) for w in _W]


def grid_cells(t1, t2, r):
    root, scale = mp.sqrt(r), mp.sqrt((1 - r) / r)
    q1 = [upper_tail((t1 / root - y) / scale) for y in YCLASS]
    q2 = [upper_tail((t2 / root - y) / scale) for y in YCLASS]
    m1 = mp.fsum(w * u for w, u in zip(PCLASS, q1))
    m2 = mp.fsum(w * v for w, v in zip(PCLASS, q2))
    p22 = mp.fsum(w * u * v for w, u, v in zip(PCLASS, q1, q2))
    return m1, m2, p22


def grid_threshold(q, r, rater):
    """The threshold whose grid margin of the second category is q at r."""
    def f(t):
        m = grid_cells(t, t, r)[0]
        return mp.log(m) - mp.log(q)
    return mp.findroot(f, tail_quantile(q))


def grid_rho(n):
    a, b, c, d = (mp.mpf(v) for v in n)
    total = a + b + c + d
    q1, q2, target = (c + d) / total, (b + d) / total, d / total

    def g(z):
        r = mp.tanh(z)
        t1 = grid_threshold(q1, r, 1)
        t2 = t1 if q2 == q1 else grid_threshold(q2, r, 2)
        return mp.log(grid_cells(t1, t2, r)[2]) - mp.log(target)

    try:
        return mp.tanh(mp.findroot(g, (mp.mpf(0.5), mp.mpf(1.5)), solver="anderson"))
    except (ValueError, ZeroDivisionError):
        return None


def tables():
    for k in range(1, 31):
        yield f"R 1 / 1 1, R = 1e{k}", (mp.mpf(10) ** k, 1, 1, 1)
    for k in range(2, 31, 2):
        yield f"R 3 / 2 1, R = 1e{k}", (mp.mpf(10) ** k, 3, 2, 1)


def main():
    if "--grid-two-step" in sys.argv:
        for k in range(1, 8):
            n = (mp.mpf(10) ** k, 1, 1, 1)
            print(f"R 1 / 1 1, R = 1e{k}\t{mp.nstr(grid_two_step_rho(n), 17)}", flush=True)
        return
    only_exact = "--exact" in sys.argv
    for name, n in tables():
        e = exact_rho(n)
        g = None if only_exact else grid_rho(n)
        counts = " ".join(mp.nstr(v, 17) for v in n)
        print(f"{name}\t{counts}\t{mp.nstr(e, 17)}\t{'-' if g is None else mp.nstr(g, 17)}", flush=True)


def grid_two_step_rho(n):
    """The grid's two-step rho: the thresholds held at the normal quantiles
    of the margins, rho maximising the likelihood of the four cells."""
    a, b, c, d = (mp.mpf(v) for v in n)
    total = a + b + c + d
    t1 = tail_quantile((c + d) / total)
    t2 = tail_quantile((b + d) / total)

    def loglik(r):
        m1, m2, p22 = grid_cells(t1, t2, r)
        p21, p12 = m1 - p22, m2 - p22
        p11 = 1 - m1 - m2 + p22
        return a * mp.log(p11) + b * mp.log(p12) + c * mp.log(p21) + d * mp.log(p22)

    z = mp.findroot(lambda z: mp.diff(lambda u: loglik(mp.tanh(u)), z), mp.mpf(1))
    return mp.tanh(z)


if __name__ == "__main__":
    main()
