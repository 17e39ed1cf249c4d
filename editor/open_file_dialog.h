#pragma once
// The file chooser of the open commands (open, merge, resource insertion). A name typed into
// its name box with wildcards ("*.png", "bg_??.veq", "*.png;*.bmp") filters the list, as
// the platform's own chooser does, rather than being looked for as a file; a folder part in
// front of the pattern is entered first.
#include <QFileDialog>

class OpenFileDialog : public QFileDialog {
    Q_OBJECT

  public:
    OpenFileDialog(QWidget* parent, const QString& filter, bool multiple);

    void accept() override;
};

// True for a name box text that is a pattern: a "*" or "?" outside quotes.
bool IsNamePattern(const QString& text);
