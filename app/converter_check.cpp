#include "app/converter_check.h"

#include <QMessageBox>
#include <QString>

#include <cstdio>

#include "app/next_answers.h"

namespace vorquel {

void ReportMissingGbkConverter() {
    std::fprintf(stderr,
                 "vorquel: this system's iconv cannot convert GBK (code page 936); the C "
                 "library's gconv modules are missing. vorquel cannot run without them.\n");
    // Written as UTF-8 for the toolkit: there is no converter to make GBK text.
    QMessageBox box(QMessageBox::Critical, QString(),
                    QString::fromUtf8("系统的 iconv 不支持 GBK (CP936) 编码，程序无法运行。"),
                    QMessageBox::Ok);
    if (NextAnswers::TakeMessageDismissal()) {
        NextAnswers::Record(
            AnsweredMessage{box.text(), box.windowTitle(), box.standardButtons(), true});
        return;
    }
    box.exec();
}

}  // namespace vorquel
