/*
 * Forwards each request to Qt's static dialog functions, which run a nested event loop until the
 * user answers. Queued signals can therefore be delivered before a call here returns.
 */
#include "dialogs.hpp"

#include <QFileDialog>
#include <QMessageBox>

namespace korvane {

QString QtDialogs::open_file(QWidget* parent, const QString& title, const QString& dir,
                             const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, dir, filter);
}

QStringList QtDialogs::open_files(QWidget* parent, const QString& title, const QString& dir,
                                  const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, title, dir, filter);
}

QString QtDialogs::save_file(QWidget* parent, const QString& title, const QString& path,
                             const QString& filter) {
    // The path may include a file name, which is then preselected. Qt asks before an existing file
    // is chosen, but the call only returns a name and creates nothing.
    return QFileDialog::getSaveFileName(parent, title, path, filter);
}

QString QtDialogs::directory(QWidget* parent, const QString& title, const QString& dir) {
    return QFileDialog::getExistingDirectory(parent, title, dir);
}

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void QtDialogs::critical(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

}  // namespace korvane
