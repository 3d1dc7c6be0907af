// The program's entry point: the application's identity, look and font, then the window.
#include "LispParenscope.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    setupApplication(app);

    Parenscope w;
    w.setWindowTitle(Parenscope::tr("Parenscope %1").arg(QCoreApplication::applicationVersion()));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 1)
        w.open(args.at(1));
    return app.exec();
}
