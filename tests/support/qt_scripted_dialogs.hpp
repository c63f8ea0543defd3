#pragma once

#include <deque>
#include <functional>
#include <stdexcept>
#include <vector>

#include "dialogs.hpp"

namespace korvane::test {

// Answers the window's dialogs from a script and records every message box.
class ScriptedDialogs final : public Dialogs {
  public:
    struct Message {
        QString kind;  // "information" or "critical"
        QString title;
        QString text;
    };
    struct Request {
        QString kind;  // "open_file", "open_files", "save_file", "directory"
        QString title;
        QString path;
        QString filter;
    };

    std::deque<QString> file_answers;       // open_file, save_file, directory
    std::deque<QStringList> files_answers;  // open_files
    std::vector<Message> messages;
    std::vector<Request> requests;
    // Runs while a message box is "open", after it has been recorded: a real modal box lets
    // queued signals reach the window meanwhile, and a test can let them in here.
    std::function<void(const Message&)> while_open;

    QString open_file(QWidget*, const QString& title, const QString& dir,
                      const QString& filter) override {
        requests.push_back({"open_file", title, dir, filter});
        return next();
    }
    QStringList open_files(QWidget*, const QString& title, const QString& dir,
                           const QString& filter) override {
        requests.push_back({"open_files", title, dir, filter});
        if (files_answers.empty()) return {};
        QStringList answer = files_answers.front();
        files_answers.pop_front();
        return answer;
    }
    QString save_file(QWidget*, const QString& title, const QString& path,
                      const QString& filter) override {
        requests.push_back({"save_file", title, path, filter});
        return next();
    }
    QString directory(QWidget*, const QString& title, const QString& dir) override {
        requests.push_back({"directory", title, dir, {}});
        return next();
    }
    void information(QWidget*, const QString& title, const QString& text) override {
        messages.push_back({"information", title, text});
        if (while_open) while_open(Message(messages.back()));  // a copy: the box may add more
    }
    void critical(QWidget*, const QString& title, const QString& text) override {
        messages.push_back({"critical", title, text});
        if (while_open) while_open(Message(messages.back()));  // a copy: the box may add more
    }

  private:
    // An unscripted dialog answers as a user who cancels.
    QString next() {
        if (file_answers.empty()) return {};
        QString answer = file_answers.front();
        file_answers.pop_front();
        return answer;
    }
};

}  // namespace korvane::test
