/*
 * Runs reconstructions of short texts from their symbol counts and checks the report rendered from
 * each result, once as a whole and otherwise by searching it for labelled lines. The searched
 * strings start with a line break, so a label matches only at the start of a line.
 */
#include "reports/reconstruction_report.hpp"

#include <string>

#include <gtest/gtest.h>

#include "expected_reports.hpp"
#include "symbols.hpp"

namespace korvane {
namespace {

using test::counts_of;

TEST(ReconstructionReport, WrittenOutForBca) {
    const ReconstructionResult r = reconstruct_and_verify(counts_of(U"bca"), U"bca");
    EXPECT_EQ(build_reconstruction_report(r), test::bca_verification_report());
}

TEST(ReconstructionReport, GroupsNumbersAndKeepsLineBreaks) {
    const std::u32string text = U"x\ny";
    const ReconstructionResult small = reconstruct_and_verify(counts_of(text), text);
    EXPECT_NE(build_reconstruction_report(small).find(U"\nReconstructed: x\ny\nTotal variation"),
              std::u32string::npos);

    // Nine different symbols in descending order form the last of 9! = 362,880 arrangements, so
    // 362,879 come before the passing one and the comma grouping shows.
    const ReconstructionResult big = reconstruct_and_verify(counts_of(U"ihgfedcba"), U"ihgfedcba");
    const std::u32string report = build_reconstruction_report(big);
    EXPECT_NE(report.find(U"\nTotal variation space: 362,880\n"), std::u32string::npos);
    EXPECT_NE(report.find(U"\nVariations before PASS: 362,879\n"), std::u32string::npos);
    EXPECT_NE(report.find(U"\nPASS attempt: 362,880\n"), std::u32string::npos);
    EXPECT_NE(report.find(U"\nCombinatorial calculations executed: 362,880\n"),
              std::u32string::npos);

    // The counts of "ab" allow only "ab" and "ba", so "aa" is never reached and the reconstructed
    // text stays empty after its label.
    const ReconstructionResult fail = exhaustive_reconstruct(counts_of(U"ab"), U"aa");
    EXPECT_NE(build_reconstruction_report(fail).find(
                  U"\nStatus: FAIL\nMethod: EXHAUSTIVE\nReconstructed: \n"),
              std::u32string::npos);
}

}  // namespace
}  // namespace korvane
