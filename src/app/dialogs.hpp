#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace korvane {

// Every file dialog and message box of the window goes through this seam, so that tests can
// answer them from a script and read what the user would have been told.
class Dialogs {
  public:
    virtual ~Dialogs() = default;

    // Each returns the chosen path(s), or an empty result when the user cancels.
    virtual QString open_file(QWidget* parent, const QString& title, const QString& dir,
                              const QString& filter) = 0;
    virtual QStringList open_files(QWidget* parent, const QString& title, const QString& dir,
                                   const QString& filter) = 0;
    virtual QString save_file(QWidget* parent, const QString& title, const QString& path,
                              const QString& filter) = 0;
    virtual QString directory(QWidget* parent, const QString& title, const QString& dir) = 0;

    // Modal message boxes parented to the window.
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The real dialogs of Qt.
class QtDialogs final : public Dialogs {
  public:
    QString open_file(QWidget* parent, const QString& title, const QString& dir,
                      const QString& filter) override;
    QStringList open_files(QWidget* parent, const QString& title, const QString& dir,
                           const QString& filter) override;
    QString save_file(QWidget* parent, const QString& title, const QString& path,
                      const QString& filter) override;
    QString directory(QWidget* parent, const QString& title, const QString& dir) override;
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void critical(QWidget* parent, const QString& title, const QString& text) override;
};

}  // namespace korvane
