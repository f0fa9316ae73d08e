/*
 * Holds the answers queued for the next file dialogs and message boxes, and the records of dialogs
 * answered, in file-local globals. Tests queue answers and later take the records; the window
 * takes one answer per dialog and records how that dialog was set up. File answers are taken in
 * the order they were queued.
 */
#include "app/next_answers.h"

#include <deque>
#include <utility>

namespace vorquel {
namespace {

// The window and its dialogs live on the main thread only, so no lock.
std::deque<FileDialogAnswer> g_fileAnswers;
// A dismissal carries no data, so a count is enough.
int g_messageDismissals = 0;
std::vector<AnsweredFileDialog> g_fileDialogs;
std::vector<AnsweredMessage> g_messages;

}  // namespace

void NextAnswers::QueueFileDialog(FileDialogAnswer answer) {
    g_fileAnswers.push_back(std::move(answer));
}

void NextAnswers::QueueMessageDismissal() {
    ++g_messageDismissals;
}

std::vector<AnsweredFileDialog> NextAnswers::TakeFileDialogs() {
    // std::exchange returns the records and leaves the vector empty, so a second take returns only
    // what was recorded since the first.
    return std::exchange(g_fileDialogs, {});
}

std::vector<AnsweredMessage> NextAnswers::TakeMessages() {
    return std::exchange(g_messages, {});
}

void NextAnswers::Reset() {
    g_fileAnswers.clear();
    g_messageDismissals = 0;
    g_fileDialogs.clear();
    g_messages.clear();
}

bool NextAnswers::TakeFileDialogAnswer(FileDialogAnswer& answer) {
    if (g_fileAnswers.empty()) {
        return false;
    }
    answer = std::move(g_fileAnswers.front());
    g_fileAnswers.pop_front();
    return true;
}

bool NextAnswers::TakeMessageDismissal() {
    if (g_messageDismissals == 0) {
        return false;
    }
    --g_messageDismissals;
    return true;
}

void NextAnswers::Record(AnsweredFileDialog dialog) {
    g_fileDialogs.push_back(std::move(dialog));
}

void NextAnswers::Record(AnsweredMessage message) {
    g_messages.push_back(std::move(message));
}

}  // namespace vorquel
