// The updater's dialog base: a frameless skinned dialog with an accent-coloured frame, a caption
// bar with a title text, a close button at its right end, and dragging from any empty point.
#pragma once

#include "common/skin/skin_dialog.h"

#include <QFont>
#include <QString>

#include <cstddef>

class CSkinButton;

class CNXDialog : public CSkinDialog {
    Q_OBJECT
public:
    // A dialog made from the template `templateId`, whose size is given in dialog units. A
    // program's main window passes Qt::Window (it then has a task bar entry of its own); dialogs
    // owned by another window keep Qt::Dialog.
    CNXDialog(int templateId, int widthDu, int heightDu, QWidget* parent = nullptr,
              Qt::WindowType kind = Qt::Dialog);

    // Shows the dialog modally and returns the result it ended with.
    int DoModal() { return exec(); }

    int GetTemplateId() const { return m_nTemplateId; }

    // The caption text, drawn in the caption bar (derived dialogs replace it).
    void SetCaptionText(const QString& text);
    const QString& GetCaptionText() const { return m_strCaption; }

    CSkinButton* GetCloseButton() const { return m_btnClose; }

    // Font `index` of the skin manager's font list, or `fallback` when the list is shorter.
    static QFont SkinFont(std::size_t index, const QFont& fallback);

    // Widens `control` about its centre until `text` in `font` fits on one line with `padding`
    // pixels at each side, at most to the inside of the frame: a translation longer than the
    // template's text is not clipped. A control wide enough keeps its place.
    void FitWidthToText(QWidget* control, const QString& text, const QFont& font,
                        int padding = 2) const;

    int m_nCaptionHeight = 30;  // height of the caption bar
    int m_nBorderWidth = 2;     // frame at the left, right and bottom

protected:
    bool OnInitDialog() override;
    void DrawBackground(QPainter* pDC, int cx, int cy) override;

    // The close button was clicked; ends the dialog with 0.
    virtual void OnCloseButton();
    // A command from a control of this dialog (the close button sends IDC_CLOSE).
    virtual void OnCommand(int id);

private:
    int m_nTemplateId;
    CSkinButton* m_btnClose = nullptr;
    QString m_strCaption;
};
