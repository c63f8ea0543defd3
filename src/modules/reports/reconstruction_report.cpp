/*
 * Turns a finished reconstruction into its report; the numbers of unbounded size stay GMP integers
 * until they are written as grouped decimal text.
 */
#include "reports/reconstruction_report.hpp"

#include <gmpxx.h>

#include "reports/report_builder.hpp"
#include "text/text_format.hpp"

namespace korvane {

std::u32string build_reconstruction_report(const ReconstructionResult& result) {
    // Attempts count from 1, so attempt 1 had 0 variations before it and attempt 25 had 24. An
    // attempt of 0 also gives 0, not -1. The explicit mpz_class gives both branches one type.
    const mpz_class before = result.attempt > 0 ? mpz_class(result.attempt - 1) : mpz_class(0);
    ReportBuilder report;
    report.title(U"RECONSTRUCTION / VERIFICATION");
    report.line(std::string("Status: ") + (result.passed ? "PASS" : "FAIL"));
    report.line("Method: " + result.method);
    report.line(U"Reconstructed: " + result.reconstructed);
    report.line("Total variation space: " + group_digits(result.total_variations.get_str()));
    report.line("Variations before PASS: " + group_digits(before.get_str()));
    report.line("PASS attempt: " + group_digits(result.attempt.get_str()));
    report.line("Combinatorial calculations executed: " + group_thousands(result.calculations));
    report.line("Search ordering: " + std::string(RECONSTRUCTION_ORDERING));
    return report.str();
}

}  // namespace korvane
