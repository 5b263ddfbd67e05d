/*
 * Builds the page by splicing the report's JSON into the built-in template where its marker
 * stands. The JSON goes in unaltered, so ReportJson must already have escaped it for a script
 * element.
 */
#include "report/report_page.h"

#include <string_view>

namespace quarvel::report {

// The page's text, made at build time from report_page.html.
extern const char* const kReportPageTemplate;

std::string ReportPage(const TReport& report) {
    static constexpr std::string_view kMarker = "@@REPORT-DATA@@";
    const std::string_view page(kReportPageTemplate);
    const std::size_t at = page.find(kMarker);
    const std::string json = ReportJson(report);
    std::string html;
    html.reserve(page.size() + json.size());
    html.append(page.substr(0, at));
    html.append(json);
    html.append(page.substr(at + kMarker.size()));
    return html;
}

}  // namespace quarvel::report
