// Fits two tables, a polyserial pair and the matrix of three items through
// the installed library and prints what it found; a status other than
// converged, or a matrix without every estimate, ends with status 1. The matrix goes
// through the files' archive as well: its data read from CSV, pairs.csv.
#include <quorvant/matrix.h>
#include <quorvant/matrix_files.h>
#include <quorvant/polyserial.h>
#include <quorvant/quorvant.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

/// Three items of 60 cases, each a category of a latent score plus noise
/// that the items do not share: they correlate positively.
quorvant::Dataset three_items() {
    std::vector<std::vector<std::optional<long long>>> values(3);
    for (int c = 0; c < 60; ++c) {
        const int score = c % 4;
        values[0].push_back(score);
        values[1].push_back((score + (c % 7 == 0 ? 1 : 0)) % 4);
        values[2].push_back(c % 5 == 0 ? std::optional<long long>{} : std::optional<long long>{((score + (c % 6 == 1 ? 2 : 0)) % 4) / 2});
    }
    quorvant::Dataset data;
    data.cases = 60;
    const char* names[] = {"a", "b", "c"};
    for (int k = 0; k < 3; ++k) data.items.push_back(quorvant::code_item(names[k], values[k]));
    return data;
}

}  // namespace

int main() {
    int bad = 0;
    for (const quorvant::Table& table : {quorvant::Table({{20, 5, 1}, {4, 30, 6}, {0, 8, 26}}),
                                         quorvant::Table({{12, 6, 2, 1, 0}, {5, 14, 11, 4, 1}, {1, 3, 9, 15, 10}})}) {
        const quorvant::FitResult r = quorvant::fit(table, {});
        std::printf("%d x %d %s rho %.4f se %.4f G2 %.2f\n", r.rows, r.cols, quorvant::to_string(r.status).data(),
                    r.rho, r.se.value_or(-1), r.g2.statistic);
        if (!r.usable() || !r.has_standard_errors()) bad = 1;
    }

    quorvant::MatrixOptions options;
    options.threads = 2;
    const quorvant::MatrixResult m = quorvant::polychoric_matrix(three_items(), options);
    int estimates = 0;
    for (const std::optional<double>& rho : m.rho) estimates += rho.has_value() ? 1 : 0;
    std::printf("matrix of %zu items, %d of %zu estimates, rho(a, b) %.4f\n", m.size(), estimates, m.rho.size(),
                m.rho.size() > 1 && m.rho[1] ? *m.rho[1] : -2.0);
    if (m.size() != 3 || estimates != 9) bad = 1;

    // The same items through the files' archive: read back from CSV, and
    // the first line of pairs.csv.
    std::string csv = "a,b,c\n";
    const quorvant::Dataset data = three_items();
    for (std::size_t c = 0; c < data.cases; ++c)
        for (std::size_t k = 0; k < 3; ++k) {
            const quorvant::DataItem& it = data.items[k];
            if (it.codes[c] != quorvant::kMissingCode) csv += std::to_string(it.categories[it.codes[c]]);
            csv += k < 2 ? "," : "\n";
        }
    const quorvant::ReadResult read = quorvant::read_csv(csv, "items.csv", {});
    if (!read.data) {
        std::printf("read_csv: %s\n", read.error.c_str());
        return 1;
    }
    const std::string pairs = quorvant::pairs_csv(quorvant::polychoric_matrix(*read.data, options));
    std::printf("read %zu items of %zu cases; pairs.csv %.23s\n", read.data->items.size(), read.data->cases,
                pairs.c_str());

    // A continuous variable against an ordinal one.
    std::vector<double> x;
    std::vector<int> y;
    for (int c = 0; c < 60; ++c) {
        x.push_back(0.5 * c + (c % 7) * 1.5);
        y.push_back(c / 20 + (c % 9 == 0 ? 1 : 0));
    }
    const quorvant::PolyserialResult p = quorvant::polyserial(x, y, {});
    std::printf("polyserial %s rho %.4f se %.4f\n", quorvant::to_string(p.status).data(), p.rho, p.se.value_or(-1));
    if (!p.usable() || !p.has_standard_errors()) bad = 1;

    std::printf("library %s\n", quorvant::version().data());
    return bad;
}
