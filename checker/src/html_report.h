// The HTML view of a check: one self-contained page with a summary of every
// level and, per level, compact data from which the page's own script draws
// the map as SVG when the level is opened.
#pragma once

#include <string>

#include "check_wad.h"

// `result` must hold each level's geometry (CheckWadFiles with
// keep_geometry); a level without one is listed with no picture. Returns
// false and fills *error when the file cannot be written.
bool WriteHtmlReport(const std::string& path, const std::string& title, const CheckResult& result,
                     std::string* error);

// The page without its data; the data goes where kReportDataMark stands.
extern const char kReportPage[];
extern const char kReportDataMark[];
