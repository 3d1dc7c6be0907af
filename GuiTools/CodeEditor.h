#ifndef CODEEDITOR_H
#define CODEEDITOR_H

#include <QList>
#include <QPlainTextEdit>
#include <QSet>
#include <QTimer>

// A plain-text editor for program source: line numbers, whole-line selection in the number
// area, current-line highlight, indentation guides and commands, search and goto, and a
// back/forward history of the places where the cursor came to rest.
class CodeEditor : public QPlainTextEdit
{
    Q_OBJECT
public:
    // A place in the current text: 0-based block number and position within the block.
    struct Location
    {
        int line;
        int col;
        Location(int l = 0, int c = 0) : line(l), col(c) {}
        bool operator==(const Location& rhs) const { return line == rhs.line && col == rhs.col; }
        bool operator!=(const Location& rhs) const { return !(*this == rhs); }
    };

    explicit CodeEditor(QWidget* parent = nullptr);

    bool loadFromString(const QString& text, const QString& path = QString());
    QString getPath() const;
    void getCursorPosition(int* line, int* col = nullptr) const;
    void setCursorPosition(int line, int col, bool center);
    void setCharPerTab(quint8 n);
    void updateTabWidth();
    void setShowNumbers(bool on);
    void setPaintIndents(bool on);
    void installDefaultPopup();
    int lineNumberAreaWidth() const;

    // Rebuilds the extra selections: the current line, then d_marks, then d_links.
    virtual void updateExtraSelections();
    // Forgets the places to go back to; a window keeping its own history across texts
    // takes over going back.
    void clearBackHistory() { d_backHisto.clear(); }

signals:
    void sigSyntaxUpdated();
    void sigUpdateLocation(int line, int col);

public slots:
    void handleEditUndo();
    void handleEditRedo();
    void handleEditCut();
    void handleEditCopy();
    void handleEditPaste();
    void handleEditSelectAll();
    void handleFind();
    void handleFindAgain();
    void handleReplace();
    void handleGoto();
    void handleIndent();
    void handleUnindent();
    void handleSetIndent();
    void handleFixIndent();
    void handlePrint();
    void handleExportPdf();
    void handleShowLinenumbers();
    void handleSetFont();
    void handleGoBack();
    void handleGoForward();

protected slots:
    void updateLineNumberAreaWidth();
    void updateLineNumberArea(const QRect&, int);
    void highlightCurrentLine();
    void onUndoAvail(bool on);
    void onRedoAvail(bool on);
    void onCopyAvail(bool on);
    void onUpdateCursor();
    void onTextChanged();
    void onUpdateModel();
    void onUpdateLocation();

protected:
    // Called with the line (0-based) whose number was double-clicked.
    virtual void numberAreaDoubleClicked(int line);
    // Called once the text has settled after an edit.
    virtual void updateModel();

    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool viewportEvent(QEvent*) override;

    // Search and selection helpers.
    void find(bool fromTop);
    QString lineText(int line) const;
    void selectRange(int fromLine, int fromCol, int toLine, int toCol);
    void selectLines(int from, int to);
    int lineAt(const QPoint&) const;

    // Indentation, each on the lines covered by the selection.
    void indent();
    void unindent();
    void setIndentation(int level);
    void fixIndents();
    // The level of the block's leading spaces and tabs (a tab counts one whole unit).
    // special (which needs charCount) enables the rule for comment and grammar lines.
    static int countIndent(const QTextBlock& block, int unit, int* charCount = nullptr,
                           bool* allWhite = nullptr, bool* special = nullptr);
    // The name an export would write to: ".pdf" appended unless the suffix is PDF.
    static QString pdfFileName(const QString& chosen);

private:
    class _HandleArea;
    Q_DISABLE_COPY(CodeEditor)

    void recordLocation(const Location& loc);
    void coveredLines(int* first, int* last) const;
    bool cursorInIndentation() const;
    void paintIndents();

    _HandleArea* d_numArea;

protected:
    QSet<int> d_lineMarks;
    int d_curLine;

private:
    QString d_find;
    QString d_path;
    QTimer d_modelTimer;
    int d_modelDelay;
    QTimer d_locationTimer;

protected:
    QList<QTextEdit::ExtraSelection> d_links;
    QList<QTextEdit::ExtraSelection> d_marks;
    int d_linkLine;
    int d_linkCol;

private:
    int d_charPerTab;
    QList<Location> d_backHisto;
    QList<Location> d_forwardHisto;
    bool d_pushBackLock;
    bool d_undoAvail;
    bool d_redoAvail;
    bool d_copyAvail;
    bool d_showNumbers;
    bool d_loading;
    bool d_paintIndents;
};

Q_DECLARE_TYPEINFO(CodeEditor::Location, Q_MOVABLE_TYPE);

#endif // CODEEDITOR_H
