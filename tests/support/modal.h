#pragma once

#include <QApplication>
#include <QTest>
#include <QTimer>

// Runs f on the modal dialog of type T once it shows (within a second).
template <typename T, typename F>
void WhenShown(F f)
{
    QTimer::singleShot(0, [f] {
        for (int i = 0; i < 100; ++i) {
            if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
                f(dialog);
                return;
            }
            QTest::qWait(10);
        }
        QFAIL("the dialog did not show");
    });
}
