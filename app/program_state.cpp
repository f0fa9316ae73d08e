#include "app/program_state.h"

#include <QApplication>
#include <QPointer>

#include <cstdlib>

#include "app/main_window.h"
#include "http/request_globals.h"

namespace vorquel {

void ReleaseGlobals() {
    // Swapping with empty values gives the memory back, which assigning might not.
    Text().swap(g_reqUrl);
    Text().swap(g_reqMethod);
    Text().swap(g_reqProxy);
    Text().swap(g_reqHeaders);
    Text().swap(g_reqBody);
    g_response = ByteBuffer();
}

void ProgramEntry(int argc, char** argv) {
    std::atexit(ReleaseGlobals);
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("vorquel"));
        QApplication::setDesktopFileName(QStringLiteral("vorquel"));
        // The loop ends when the window is closed, by the exit button or by its frame.
        QApplication::setQuitOnLastWindowClosed(true);
        QPointer<MainWindow> window = CreateMainWindow();
        window->show();
        QApplication::exec();
        // A closed window deletes itself, but the loop may end before that deletion ran.
        delete window.data();
    }
    std::exit(0);
}

}  // namespace vorquel
