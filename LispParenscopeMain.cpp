// The program's entry point: the application's identity, look and font, then the window.
#include "LispParenscope.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyleFactory>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("Parenscope"));
    app.setOrganizationDomain(QStringLiteral("parenscope.invalid"));
    app.setApplicationName(QStringLiteral("Parenscope"));
    app.setApplicationVersion(QStringLiteral("0.3.8"));
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/DejaVuSansMono.ttf"));

    Parenscope w;
    w.setWindowTitle(Parenscope::tr("Parenscope %1").arg(QCoreApplication::applicationVersion()));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 1)
        w.open(args.at(1));
    return app.exec();
}
