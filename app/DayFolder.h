#pragma once
// The day folder's name: "%d-%b-%y" with English month abbreviations whatever the locale.

#include <QDate>
#include <string>

namespace vexlo {

// 05-Jan-24 for 5 January 2024.
std::string dayFolderName(const QDate& date);

}  // namespace vexlo
