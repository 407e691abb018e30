// The one table of identifiers and words of the statuses and methods.
#include "quorvant/names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "quorvant/matrix.h"
#include "quorvant/quorvant.h"

namespace quorvant {
namespace {

// Every value has its own identifier, in snake_case, that parses back to it,
// and words of its own; to_string gives the words.
template <class E>
void expect_table_sound() {
    std::set<std::string_view> names, words;
    for (const auto& e : names::table_of(E{})) {
        SCOPED_TRACE(std::string(e.name));
        EXPECT_TRUE(names.insert(status_name(e.value)).second);
        EXPECT_TRUE(words.insert(describe(e.value)).second);
        EXPECT_EQ(parse<E>(e.name), e.value);
        EXPECT_EQ(e.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos);
    }
    EXPECT_EQ(parse<E>("Converged"), std::nullopt);
    EXPECT_EQ(parse<E>(""), std::nullopt);
}

TEST(Names, EveryTableIsSound) {
    expect_table_sound<FitStatus>();
    expect_table_sound<ErrorAnalysisStatus>();
    expect_table_sound<Method>();
    expect_table_sound<Peer>();
}

TEST(Names, IdentifiersAndWords) {
    static_assert(status_name(FitStatus::limit_in_error_analysis) == "limit_in_error_analysis");
    static_assert(status_name(ErrorAnalysisStatus::rho_at_bound) == "rho_at_bound");
    static_assert(method_name(Method::two_step) == "two_step");
    EXPECT_EQ(to_string(FitStatus::limit_in_search), "evaluation limit reached in the search");
    EXPECT_EQ(to_string(ErrorAnalysisStatus::rho_at_bound), describe(ErrorAnalysisStatus::rho_at_bound));
    // The spellings of the method that earlier outputs and options used.
    EXPECT_EQ(parse<Method>("twostep"), Method::two_step);
    EXPECT_EQ(parse<Method>("two-step"), Method::two_step);
}

TEST(Names, DefaultMethods) {
    EXPECT_EQ(FitOptions{}.method, Method::joint);
    EXPECT_EQ(MatrixOptions{}.method, Method::two_step);
}

}  // namespace
}  // namespace quorvant
