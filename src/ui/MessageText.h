#pragma once
// The text a message box shows for a message: plain LF line breaks, and short words joined
// by slashes, such as "(jj/mm/aaaa)" or a date, kept whole on one line when the box wraps.
#include <QString>

#include <string>

namespace qv::ui {

QString MessageText(const std::string& AText);

} // namespace qv::ui
