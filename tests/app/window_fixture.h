// A shown main window for one test, deleted at the end unless it went already.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app/next_answers.h"

namespace vorquel {

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        NextAnswers::Reset();
        window_ = CreateMainWindow();
        window_->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        delete window_.data();
        NextAnswers::Reset();
    }

    MainWindow& Window() { return *window_; }

    template <typename T = QWidget>
    T* Control(const char* name) {
        return window_->findChild<T*>(QString::fromUtf8(name));
    }

    QPointer<MainWindow> window_;
};

}  // namespace vorquel
