#pragma once
// BarChart: the Statistics window's pictures, drawn with QPainter as the map is. One
// bar a line of a table beside it (a bucket of sizes, a year, a month), its height the
// line's value against the largest; labels under the bars, as many as fit; marks at
// places between them (the quartiles), each with its label above. A bar's numbers are
// its tooltip and are all in that table; the chart's accessible description says what
// it shows, for a screen reader that cannot see the bars.
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace olvo::ui {

class BarChart final : public QWidget {
    Q_OBJECT
public:
    struct Bar {
        QString label;
        double value = 0;
        QString tip;
        bool split = false;  // a line before it parts it from the bars before (years, months)
    };
    // A mark at bar at's left edge plus a fraction of its width (2.5: the middle of bar 2).
    struct Mark {
        double at = 0;
        QString label;
    };
    explicit BarChart(QWidget* parent = nullptr);
    void SetBars(std::vector<Bar> bars, std::vector<Mark> marks = {});
    // The value axis on the left: its title (what the bars count, "files", "KB") and
    // how a value reads at its ticks.
    void SetValueAxis(QString title, std::function<QString(double)> format);
    [[nodiscard]] const std::vector<Bar>& Bars() const { return m_bars; }
    // The bar drawn at p (-1: none).
    [[nodiscard]] int BarAt(QPoint p) const;
    [[nodiscard]] QSize sizeHint() const override { return {560, 240}; }
    [[nodiscard]] QSize minimumSizeHint() const override { return {240, 140}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Where the bars stand: the plot's rectangle and one bar's slot width.
    [[nodiscard]] QRectF Plot() const;
    [[nodiscard]] int MarkRows() const;
    // The axis's ticks for the largest value: 0 and round steps up to it.
    [[nodiscard]] std::vector<double> Ticks(double top) const;
    [[nodiscard]] int AxisWidth() const;
    std::vector<Bar> m_bars;
    std::vector<Mark> m_marks;
    QString m_axisTitle;
    std::function<QString(double)> m_format;
};

}  // namespace olvo::ui
