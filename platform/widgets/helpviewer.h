#pragma once

#include <QString>

// The programs' help: our own HTML pages, shown in one help window per process.
// Topic numbers are those the windows ask for (21 main window and viewer, 17 filter,
// 18 preferences, 19 the learned filter, 23 checker, 37 accounts, 41 account properties).
namespace help {

void ShowContents();
void ShowTopic(int topic);
// The page and place the help window shows, for tests: "qrc:/help/quarrow.html#topic-21".
QString CurrentLocation();

} // namespace help
