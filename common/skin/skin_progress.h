#pragma once

#include "common/skin/skin_control.h"

#include <QWidget>

class CImageEx;

// Progress bar painted entirely by the skin: a track (image or m_crBack) and a filled part that
// follows the position within the range, from a bar image or m_crBar; horizontal from the left
// or vertical upwards from the bottom.
class CSkinProgressCtrl : public QWidget, public ISkinControl {
    Q_OBJECT
public:
    explicit CSkinProgressCtrl(QWidget* parent = nullptr);
    ~CSkinProgressCtrl() override;

    // Range and position (the position is kept inside the range).
    void SetRange(int lower, int upper);
    void GetRange(int& lower, int& upper) const;
    int GetLower() const { return m_nLower; }
    int GetUpper() const { return m_nUpper; }
    int SetPos(int pos);  // returns the previous position
    int GetPos() const { return m_nPos; }
    int OffsetPos(int delta);  // returns the previous position
    int SetStep(int step);     // returns the previous step
    // Advances by the step; past the upper bound the bar starts over from the lower bound.
    // Returns the previous position.
    int StepIt();

    void SetVertical(bool vertical);

    // Track and bar images from the skin manager (released first, and on destruction).
    // Returns false when a non-empty name could not be loaded.
    bool SetImages(const QString& back, const QString& bar, const QString& type);

    CImageEx* m_pImgBack = nullptr;  // track, drawn at natural size at the top-left corner
    CImageEx* m_pImgBar = nullptr;   // filled part
    QColor m_crBar;                  // filled part without a bar image

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nPos = 0;
    int m_nStep = 10;
    bool m_bVertical = false;
};
