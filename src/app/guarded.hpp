#pragma once

#include <exception>

#include <QString>
#include <QWidget>

#include "dialogs.hpp"

namespace korvane {

// Runs a handler that Qt calls (a click, a menu entry, a job's signal) so that no exception
// ever leaves it: a failure nobody expected is shown in a critical box over `window` and the
// application carries on.
template <class Handler>
void run_guarded(QWidget* window, Dialogs& dialogs, Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        dialogs.critical(
            window, QStringLiteral("Unexpected Error"),
            QStringLiteral("The action could not be completed.\n\n") + QString::fromUtf8(e.what()));
    } catch (...) {
        dialogs.critical(window, QStringLiteral("Unexpected Error"),
                         QStringLiteral("The action could not be completed."));
    }
}

}  // namespace korvane
