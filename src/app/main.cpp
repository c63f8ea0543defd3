// The KORVANE desktop application.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>

#include "app_constants.hpp"
#include "base/app_paths.hpp"
#include "main_window.hpp"
#include "qt_text.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(korvane::APP_NAME));
    QApplication::setOrganizationName(QString::fromUtf8(korvane::ORGANIZATION_NAME));
    const QString icon = korvane::path_to_qstring(korvane::resource_path(korvane::APP_ICON_ASSET));
    // With no icon file at that path the platform's own icon stays and the start goes on.
    if (QFileInfo::exists(icon)) QApplication::setWindowIcon(QIcon(icon));

    // Made after app, so it is destroyed first: its destructor waits for job threads while the
    // application object still exists.
    korvane::MainWindow window;
    window.show();
    return QApplication::exec();
}
