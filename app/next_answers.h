// Answers for the next modal dialogs, so that tests never wait for a person.
//
// Each queued answer is taken by the next dialog of its kind, which then is not
// shown; with nothing queued the real dialog is shown and waits for the user.
// The dialogs answered this way are recorded as they were set up.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <vector>

namespace vorquel {

struct FileDialogAnswer {
    bool cancelled = false;
    QString path;  // the chosen file when not cancelled
};

struct AnsweredFileDialog {
    QStringList nameFilters;
    QString title;            // as it would show: the toolkit's own unless the program set one
    QString directory;        // the folder it would open in
    QStringList preselected;  // the files chosen before the user chose any
    bool modal = false;
};

struct AnsweredMessage {
    QString text;
    QString title;
    QMessageBox::StandardButtons buttons;
    bool modal = false;
};

class NextAnswers {
  public:
    static void QueueFileDialog(FileDialogAnswer answer);
    // The next message box is recorded and dismissed with its OK button.
    static void QueueMessageDismissal();

    static std::vector<AnsweredFileDialog> TakeFileDialogs();
    static std::vector<AnsweredMessage> TakeMessages();
    // Drops the queued answers and the records, so that no test leaves any to the next.
    static void Reset();

    // Used by the window: true and the answer when one was queued.
    static bool TakeFileDialogAnswer(FileDialogAnswer& answer);
    static bool TakeMessageDismissal();
    static void Record(AnsweredFileDialog dialog);
    static void Record(AnsweredMessage message);
};

}  // namespace vorquel
