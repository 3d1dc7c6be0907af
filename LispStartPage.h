#ifndef LISPSTARTPAGE_H
#define LISPSTARTPAGE_H

#include <QStringList>
#include <QWidget>

class QVBoxLayout;

// What the viewer area shows before a project is open: how to begin, and the last
// projects opened, each a button that opens it again.
class StartPage : public QWidget
{
    Q_OBJECT
public:
    explicit StartPage(QWidget* parent = nullptr);

    void setRecent(const QStringList& dirs);

    // The projects kept in the settings, most recent first.
    static QStringList recentProjects();
    // Puts 'dir' first among them, keeping at most five.
    static void noteProject(const QString& dir);
    enum { MaxRecent = 5 };

signals:
    void sigOpen(const QString& dir);

private:
    QVBoxLayout* d_recent;
};

// The window's keys as a table: what F1 shows.
class KeyHelp : public QWidget
{
    Q_OBJECT
public:
    explicit KeyHelp(QWidget* parent);

    struct Key
    {
        const char* keys;
        const char* what;
    };
    static const Key s_keys[];
    static const int s_keyCount;
};

#endif // LISPSTARTPAGE_H
