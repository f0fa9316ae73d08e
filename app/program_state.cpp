#include "app/program_state.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <cstdlib>

#include "app/check_service.h"
#include "app/converter_check.h"
#include "app/main_window.h"
#include "http/request_globals.h"
#include "runtime/gbk.h"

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
    if (!GbkConverterAvailable()) {
        // Before the service starts or the window opens: nothing could be listed.
        QApplication app(argc, argv);
        ReportMissingGbkConverter();
        std::exit(1);
    }
    {
        // Started before the toolkit starts any thread: it sets the check host
        // in the environment. Stopped at the end of this scope, after the window.
        BundledService service = StartBundledServiceIfNeeded();
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("vorquel"));
        QApplication::setDesktopFileName(QStringLiteral("vorquel"));
        // The loop ends when the window is closed, by the exit button or by its frame.
        QApplication::setQuitOnLastWindowClosed(true);
        QPointer<MainWindow> window = CreateMainWindow();
        window->show();
        if (!service.failure.empty()) {
            // Once the loop runs, so that the message stands over a shown window.
            QTimer::singleShot(0, window.data(), [&window, &service] {
                ReportServiceFailure(*window, service.failure);
            });
        }
        QApplication::exec();
        // A closed window deletes itself, but the loop may end before that deletion ran.
        delete window.data();
    }
    std::exit(0);
}

}  // namespace vorquel
