#pragma once

#include <QLineEdit>

// An edit with an edit mask whose places must all be filled once the text was changed.
// Qt's input mask does the typing: places that refuse a character, upper case, the fixed
// separators, "_" for an empty place. What Qt leaves out is added here:
// - Text() holds a space for every empty place, as the operator's files and grids expect;
//   Qt's own text() drops them.
// - Leaving the edit after a change with a place still empty is refused: a beep, the focus
//   stays, and Refused is called with the refusal text.
// - Esc puts back the text the edit had when it got the focus; while the text is changed the
//   key goes no further (so it does not reach the dialog's cancel button).
class TMaskEdit final : public QLineEdit {
    Q_OBJECT
public:
    static inline const char* const kRefusal =
        "Invalid input value.  Use escape key to abandon changes";

    // qtMask: the mask in Qt's syntax, blank character included.
    TMaskEdit(const QString& qtMask, QWidget* parent = nullptr);

    QString Text() const;
    void SetText(const QString& text);
    // True while a refused entry holds the focus; handlers elsewhere then do nothing.
    bool Refusing() const { return m_refusing; }
    void EndRefusal() { m_refusing = false; }

    std::function<void()> OnExit;                          // left with an acceptable text
    std::function<void(const QString& refusal)> OnRefused; // left with an incomplete change

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    bool changed() const { return Text() != m_focusText; }

    QString m_focusText;
    bool m_refusing = false;
};
