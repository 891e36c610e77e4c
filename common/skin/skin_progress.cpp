/*
 * Keeps a position within a range and paints it as a partly filled bar over a track. Setters clamp
 * or wrap the position and request a repaint; painting then derives the filled length from the
 * distance to the lower bound divided by the span. Images come from the shared skin cache as
 * counted references, and plain colours stand in where an image is absent.
 */
#include "common/skin/skin_progress.h"

#include "common/skin/image_ex.h"
#include "common/skin/memory_dc.h"
#include "common/skin/skin_manager.h"

#include <QPainter>

#include <algorithm>
#include <cstdint>

namespace {

// part * done / span in 64-bit arithmetic, truncating toward zero.
int Scale(int part, std::int64_t done, std::int64_t span) {
    return static_cast<int>(static_cast<std::int64_t>(part) * done / span);
}

}  // namespace

CSkinProgressCtrl::CSkinProgressCtrl(QWidget* parent) : QWidget(parent), m_crBar(6, 150, 246) {
    // Qt does not clear the widget first, so paintEvent has to cover its whole area.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

CSkinProgressCtrl::~CSkinProgressCtrl() {
    // Gives back the references taken by SetImages; ReleaseImage accepts null.
    CSkinManager::GetInstance()->ReleaseImage(m_pImgBack);
    CSkinManager::GetInstance()->ReleaseImage(m_pImgBar);
}

void CSkinProgressCtrl::SetRange(int lower, int upper) {
    m_nLower = lower;
    m_nUpper = upper;
    // Pulls the position into the new range: 80 becomes 50 when the range shrinks to 0..50. The
    // separate update() is needed because the filled share can change while the position does not.
    SetPos(m_nPos);
    update();
}

void CSkinProgressCtrl::GetRange(int& lower, int& upper) const {
    lower = m_nLower;
    upper = m_nUpper;
}

int CSkinProgressCtrl::SetPos(int pos) {
    const int previous = m_nPos;
    // std::clamp needs its bounds in ascending order, and the range may be reversed.
    m_nPos = std::clamp(pos, std::min(m_nLower, m_nUpper), std::max(m_nLower, m_nUpper));
    if (m_nPos != previous) {
        update();
    }
    return previous;
}

int CSkinProgressCtrl::OffsetPos(int delta) {
    // The sum is formed in 64 bits and cut to int limits, so a large delta cannot overflow before
    // SetPos applies the range.
    return SetPos(static_cast<int>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(m_nPos) + delta, INT32_MIN, INT32_MAX)));
}

int CSkinProgressCtrl::SetStep(int step) {
    const int previous = m_nStep;
    m_nStep = step;
    return previous;
}

int CSkinProgressCtrl::StepIt() {
    const int previous = m_nPos;
    const int low = std::min(m_nLower, m_nUpper);
    const int high = std::max(m_nLower, m_nUpper);
    const std::int64_t next = static_cast<std::int64_t>(m_nPos) + m_nStep;
    // The overshoot is dropped. In 0..100 with step 10, 90 goes to 100 but 95 goes to 0; with step
    // -10, 5 goes to 100.
    if (next > high) {
        m_nPos = low;  // starts over from the beginning
    } else if (next < low) {
        m_nPos = high;
    } else {
        m_nPos = static_cast<int>(next);
    }
    update();
    return previous;
}

void CSkinProgressCtrl::SetVertical(bool vertical) {
    m_bVertical = vertical;
    update();
}

bool CSkinProgressCtrl::SetImages(const QString& back, const QString& bar, const QString& type) {
    CSkinManager* skin = CSkinManager::GetInstance();
    // The old references go first, so an image held only by this bar is destroyed and decoded
    // again even if the same name is set.
    skin->ReleaseImage(m_pImgBack);
    skin->ReleaseImage(m_pImgBar);
    m_pImgBack = back.isEmpty() ? nullptr : skin->GetImage(back, type);
    m_pImgBar = bar.isEmpty() ? nullptr : skin->GetImage(bar, type);
    update();
    // One image failing does not undo the other; the failed one stays null and is painted as a
    // colour.
    return (back.isEmpty() || m_pImgBack != nullptr) && (bar.isEmpty() || m_pImgBar != nullptr);
}

void CSkinProgressCtrl::paintEvent(QPaintEvent* /*event*/) {
    QPainter paint(this);
    const QRect rc = rect();
    CMemoryDC dc(&paint, rc);
    DrawParentBackground(this, dc);

    // Track: the image at natural size, else the track colour. Without a parent background
    // the colour also covers what a smaller track image leaves open.
    const bool trackImage = m_pImgBack != nullptr && m_pImgBack->IsValid();
    // A transparent bar without a track image is therefore still filled with m_crBack over the
    // copied background.
    if (!trackImage || !m_bTransparent || m_hParentDC == nullptr) {
        CSkinManager::FillRect(dc, rc, m_crBack);
    }
    if (trackImage) {
        m_pImgBack->Draw(dc);
    }

    // An empty range has nothing to fill.
    const std::int64_t span = static_cast<std::int64_t>(m_nUpper) - m_nLower;
    if (span == 0) {
        return;
    }
    const std::int64_t done = static_cast<std::int64_t>(m_nPos) - m_nLower;
    const int w = rc.width();
    const int h = rc.height();

    if (m_pImgBar != nullptr && m_pImgBar->IsValid()) {
        const int W = m_pImgBar->GetWidth();
        const int H = m_pImgBar->GetHeight();
        if (m_bVertical) {
            // Target and source shrink by the same share, so the image is uncovered rather than
            // squeezed. At 25 %, a height of 40 and an image height of 20 draw source rows 15 to
            // 19 into the 10 rows from y = 30.
            const int fh = Scale(h, done, span);
            const int sh = Scale(H, done, span);
            m_pImgBar->Draw(dc, 0, h - fh, w, fh, 0, H - sh, W, sh);
        } else {
            // At 25 %, a width of 200 and an image width of 100 draw the leftmost 25 image columns
            // across 50 pixels.
            const int fw = Scale(w, done, span);
            const int sw = Scale(W, done, span);
            m_pImgBar->Draw(dc, 0, 0, fw, h, 0, 0, sw, H);
        }
        return;
    }
    if (m_bVertical) {
        const int fh = Scale(h, done, span);
        // Starting at h - fh anchors the fill to the bottom, so it grows upwards.
        CSkinManager::FillRect(dc, QRect(0, h - fh, w, fh), m_crBar);
    } else {
        const int fw = Scale(w, done, span);
        CSkinManager::FillRect(dc, QRect(0, 0, fw, h), m_crBar);
    }
}
