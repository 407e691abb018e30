// Fits two tables through the installed library and prints what it found;
// a status other than converged ends with status 1.
#include <quorvant/quorvant.h>

#include <cstdio>

int main() {
    int bad = 0;
    for (const quorvant::Table& table : {quorvant::Table({{20, 5, 1}, {4, 30, 6}, {0, 8, 26}}),
                                         quorvant::Table({{12, 6, 2, 1, 0}, {5, 14, 11, 4, 1}, {1, 3, 9, 15, 10}})}) {
        const quorvant::FitResult r = quorvant::fit(table, {});
        std::printf("%d x %d %s rho %.4f se %.4f G2 %.2f\n", r.rows, r.cols, quorvant::to_string(r.status).data(),
                    r.rho, r.se.value_or(-1), r.g2.statistic);
        if (r.status != quorvant::FitStatus::converged) bad = 1;
    }
    std::printf("library %s\n", quorvant::version().data());
    return bad;
}
