#!/usr/bin/env python3
"""Writes the reference tables normal_values.inc and chisq_values.inc beside this file.

Not run by the build or CI; rerun by hand after changing a row list below:
    python3 tests/numerics/make_model_values.py

True values come from mpmath at 50 significant digits, taking each input as the
exact value of its IEEE double, and are printed to 17 significant digits (the
nearest double of the true value). The PPND16 switch rows instead hold the bits
of the published AS 241 algorithm itself, evaluated literally here in Python
floats (IEEE double, glibc log and sqrt, operations in the published order),
because on either side of a region switch both rational approximations are
correct to an ulp or two and only their exact bits tell which one was used.
"""

import math
import os

import mpmath as mp

mp.mp.dps = 50
HERE = os.path.dirname(os.path.abspath(__file__))


def g17(v):
    return format(float(v), ".17g")


# --- PPND16 -------------------------------------------------------------------

def normal_quantile(p):
    # 1 - 2p must keep all of p's digits: work with enough digits beyond its exponent.
    with mp.workdps(mp.mp.dps + max(0, -int(math.log10(min(p, 1 - p))))):
        p = mp.mpf(p)
        return -mp.sqrt(2) * mp.erfinv(1 - 2 * p) if p < 0.5 else mp.sqrt(2) * mp.erfinv(2 * p - 1)


PPND16_POINTS = [
    1e-300, 1e-100, 1e-20, 1e-12, 1.3887943864963947e-11, 1.3887943864963948e-11, 1e-10, 1e-5,
    0.001, 0.01, 0.025, 0.05, 0.074, 0.075, 0.076, 0.1, 0.2, 0.3, 0.4, 0.45, 0.5, 0.55, 0.6,
    0.75, 0.9, 0.924, 0.925, 0.926, 0.95, 0.975, 0.99, 0.999, 0.99999, 0.9999999999,
]

# AS 241, 16-digit version (Wichura 1988), printed digits.
A = [3.3871328727963666080E+00, 1.3314166789178437745E+02, 1.9715909503065514427E+03,
     1.3731693765509461125E+04, 4.5921953931549871457E+04, 6.7265770927008700853E+04,
     3.3430575583588128105E+04, 2.5090809287301226727E+03]
B = [1.0, 4.2313330701600911252E+01, 6.8718700749205790830E+02, 5.3941960214247511077E+03,
     2.1213794301586595867E+04, 3.9307895800092710610E+04, 2.8729085735721942674E+04,
     5.2264952788528545610E+03]
C = [1.42343711074968357734E+00, 4.63033784615654529590E+00, 5.76949722146069140550E+00,
     3.64784832476320460504E+00, 1.27045825245236838258E+00, 2.41780725177450611770E-01,
     2.27238449892691845833E-02, 7.74545014278341407640E-04]
D = [1.0, 2.05319162663775882187E+00, 1.67638483018380384940E+00, 6.89767334985100004550E-01,
     1.48103976427480074590E-01, 1.51986665636164571966E-02, 5.47593808499534494600E-04,
     1.05075007164441684324E-09]
E = [6.65790464350110377720E+00, 5.46378491116411436990E+00, 1.78482653991729133580E+00,
     2.96560571828504891230E-01, 2.65321895265761230930E-02, 1.24266094738807843860E-03,
     2.71155556874348757815E-05, 2.01033439929228813265E-07]
F = [1.0, 5.99832206555887937690E-01, 1.36929880922735805310E-01, 1.48753612908506148525E-02,
     7.86869131145613259100E-04, 1.84631831751005468180E-05, 1.42151175831644588870E-07,
     2.04426310338993978564E-15]


def horner(c, r):
    v = c[7]
    for i in range(6, -1, -1):
        v = v * r + c[i]
    return v


def as241(p):
    """Returns (value, region) of the published algorithm for 0 < p < 1."""
    q = p - 0.5
    if abs(q) <= 0.425:
        r = 0.180625 - q * q
        return q * horner(A, r) / horner(B, r), "central"
    r = p if q < 0 else 1.0 - p
    r = math.sqrt(-math.log(r))
    if r <= 5.0:
        r = r - 1.6
        v, region = horner(C, r) / horner(D, r), "intermediate"
    else:
        r = r - 5.0
        v, region = horner(E, r) / horner(F, r), "far"
    return (-v if q < 0 else v), region


# Neighbours of the switches: p - 0.5 against 0.425 (the subtraction rounds
# 0.075 - 0.5 to exactly -0.425, so 0.075 is central, while 0.925 - 0.5 is
# exact and above 0.425), and sqrt(-ln p) against 5 (1.3887943864963948e-11 is
# the smallest double p with sqrt(-ln p) == 5 in doubles).
SWITCH_POINTS = [
    math.nextafter(0.075, 0), 0.075, math.nextafter(0.075, 1),
    math.nextafter(0.925, 0), 0.925, math.nextafter(0.925, 1),
    1.3887943864963947e-11, 1.3887943864963948e-11,
    1 - 1.3887943864963948e-11,
]


# --- CHISIG -------------------------------------------------------------------

def chisq_upper(x, df):
    return mp.gammainc(mp.mpf(df) / 2, mp.mpf(x) / 2, mp.inf, regularized=True)


def as239_branch(x, df):
    """The path the incomplete gamma integral takes for CHISIG(x, df)."""
    a, p = x / 2, df / 2
    if p > 1000:
        return "W"  # Wilson-Hilferty normal approximation
    if a > 1e8:
        return "X"  # integral taken as 1
    if a <= 1 or a < p:
        return "S"  # series
    return "F"      # continued fraction


CHISIG_POINTS = [
    # the usual 5% points of the tables, rounded as printed in them
    (3.84, 1), (5.99, 2), (7.81, 3), (9.49, 4), (11.07, 5), (18.307, 10), (31.41, 20),
    (3.841458820694124, 1),
    # around the series / continued-fraction switch
    (1.9, 1), (2.0, 1), (2.1, 1), (3.9, 4), (4.0, 4), (4.1, 4), (19.5, 20), (20.5, 20),
    # small and large statistics
    (1e-6, 1), (0.01, 3), (0.5, 9), (25.0, 1), (60.0, 1), (80.0, 40), (150.0, 99),
    (500.0, 400), (700.0, 3),
    # large degrees of freedom, up to the last that the series/fraction handle
    (1950.0, 2000), (2000.0, 2000), (2002.0, 2000), (2100.0, 2000),
    # beyond 2000: Wilson-Hilferty
    (2002.0, 2002), (1900.0, 2002), (2100.0, 2002), (10000.0, 10000), (10450.0, 10000),
]


def main():
    rows = []
    for p in PPND16_POINTS:
        rows.append(f"    {{{g17(p)}, {g17(normal_quantile(p))}}},")
    switch_rows = []
    for p in SWITCH_POINTS:
        v, region = as241(p)
        switch_rows.append(f'    {{{g17(p)}, {g17(v)}, "{region}"}},')
    with open(os.path.join(HERE, "normal_values.inc"), "w") as out:
        out.write(
            "// Generated by make_model_values.py (mpmath, 50 digits); do not edit by hand.\n"
            "// kPpnd16Reference: {p, true normal quantile of the double p, to 17 digits}.\n"
            "// kPpnd16Switch: {p, value of AS 241 evaluated literally in IEEE doubles, region}\n"
            "// on either side of the central/tail switch (|p - 0.5| = 0.425) and of the\n"
            "// intermediate/far-tail switch (sqrt(-ln r) = 5).\n\n"
            f"constexpr std::array<QuantileRow, {len(rows)}> kPpnd16Reference = {{{{\n"
            + "\n".join(rows) + "\n}};\n\n"
            f"constexpr std::array<SwitchRow, {len(switch_rows)}> kPpnd16Switch = {{{{\n"
            + "\n".join(switch_rows) + "\n}};\n")

    chi_rows = []
    for x, df in CHISIG_POINTS:
        chi_rows.append(
            f"    {{{g17(x)}, {g17(df)}, '{as239_branch(x, df)}', {g17(chisq_upper(x, df))}}},")
    with open(os.path.join(HERE, "chisq_values.inc"), "w") as out:
        out.write(
            "// Generated by make_model_values.py (mpmath, 50 digits); do not edit by hand.\n"
            "// {x, df, path of the incomplete gamma integral, true P(chi-squared_df > x) to\n"
            "// 17 digits}. Paths: S series, F continued fraction, W Wilson-Hilferty normal\n"
            "// approximation (df > 2000), X x/2 above 1e8.\n\n"
            f"constexpr std::array<ChisigRow, {len(chi_rows)}> kChisigReference = {{{{\n"
            + "\n".join(chi_rows) + "\n}};\n")


if __name__ == "__main__":
    main()
