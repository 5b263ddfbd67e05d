// A report written out: as JSON, and as one HTML page that holds the same
// JSON and the script that shows it. The page needs nothing beyond itself (no
// request leaves it), so it works from a file.
#pragma once

#include <string>

#include "report/report_model.h"

namespace quarvel::report {

// The report as JSON text on one line. Names are the package's bytes: valid
// UTF-8 passes as it is, any other byte is the character of the same number
// (read as Latin-1). "<", ">", "&", U+2028 and U+2029 are written as \u
// escapes, so that the text can stand inside a script element.
std::string ReportJson(const TReport& report);

// The HTML page with ReportJson's text inside.
std::string ReportPage(const TReport& report);

// The bytes in base64 (RFC 4648, with padding).
std::string Base64(const std::string& bytes);

}  // namespace quarvel::report
