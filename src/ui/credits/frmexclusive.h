#pragma once

#include <QWidget>

#include <array>

class QLabel;

namespace orvistan::platform {
class Platform;
} // namespace orvistan::platform

namespace orvistan::ui {

// The more-info window: two framed banners that open the producers' sites, and three credit lines.
class frmExclusive : public QWidget {
    Q_OBJECT
public:
    explicit frmExclusive(platform::Platform& platform, QWidget* owner = nullptr);
    ~frmExclusive() override;

    static constexpr int kBanners = 2;
    static constexpr int kLabels = 3;

    void picExclusive_MouseDown(int index);
    void picExclusive_MouseUp(int index);
    void picExclusive_Click(int index);

    // The white box around banner i, whose background is the visible frame.
    [[nodiscard]] QWidget* picHold(int index) const { return m_picHold.at(toSlot(index)); }
    [[nodiscard]] QLabel* picExclusive(int index) const { return m_picExclusive.at(toSlot(index)); }
    [[nodiscard]] QLabel* lblLabel(int index) const { return m_lblLabel.at(toSlot(index)); }

private:
    void createBanners();
    void createLabels();
    static std::size_t toSlot(int index) { return static_cast<std::size_t>(index); }
    void setFrameColor(int index, const QColor& color);

    platform::Platform& m_platform;
    std::array<QWidget*, kBanners> m_picHold{};
    std::array<QLabel*, kBanners> m_picExclusive{};
    std::array<QLabel*, kLabels> m_lblLabel{};
};

} // namespace orvistan::ui
