// The HTML view of a check: one self-contained page with a summary of every
// level and, per level, compact data from which the page's own script draws
// the map as SVG when the level is opened.
#ifndef VORNA_CHECKER_SRC_HTML_REPORT_H_
#define VORNA_CHECKER_SRC_HTML_REPORT_H_

#include <string>

#include "check_wad.h"

// `result` must hold each level's geometry (CheckWadFiles with
// keep_geometry); a level without one is listed with no picture. Returns
// false and fills *error when the file cannot be written.
bool WriteHtmlReport(const std::string& path, const std::string& title,
                     const CheckResult& result, std::string* error);

// The page without its data; the data goes where REPORT_DATA_MARK stands.
extern const char REPORT_PAGE[];
extern const char REPORT_DATA_MARK[];

#endif  // VORNA_CHECKER_SRC_HTML_REPORT_H_
