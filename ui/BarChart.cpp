#include "ui/BarChart.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace olvo::ui {

BarChart::BarChart(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

void BarChart::SetBars(std::vector<Bar> bars, std::vector<Mark> marks) {
    m_bars = std::move(bars);
    m_marks = std::move(marks);
    std::sort(m_marks.begin(), m_marks.end(),
              [](const Mark& a, const Mark& b) { return a.at < b.at; });
    update();
}

void BarChart::SetValueAxis(QString title, std::function<QString(double)> format) {
    m_axisTitle = std::move(title);
    m_format = std::move(format);
    update();
}

std::vector<double> BarChart::Ticks(double top) const {
    if (top <= 0) return {0};
    // A step of 1, 2 or 5 times a power of ten, so that four or five ticks fit.
    const double raw = top / 4;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (const double f : {1.0, 2.0, 5.0, 10.0})
        if (raw <= f * power) {
            step = f * power;
            break;
        }
    step = std::max(step, 1.0);  // the values are counts of files or of bytes
    // Up to the first tick at or above the largest value: every bar stays below it.
    std::vector<double> ticks{0};
    while (ticks.back() < top * 0.9999) ticks.push_back(ticks.back() + step);
    return ticks;
}

int BarChart::AxisWidth() const {
    if (!m_format) return 0;
    double top = 0;
    for (const Bar& b : m_bars) top = std::max(top, b.value);
    int widest = fontMetrics().horizontalAdvance(m_axisTitle);
    for (const double v : Ticks(top))
        widest = std::max(widest, fontMetrics().horizontalAdvance(m_format(v)));
    return widest + 8;
}

int BarChart::MarkRows() const {
    return m_marks.empty() ? 0 : static_cast<int>(std::min<std::size_t>(m_marks.size(), 3));
}

QRectF BarChart::Plot() const {
    const int line = fontMetrics().height();
    // Room for the axis's title above the plot, and its tick labels on the left.
    const int above = (MarkRows() + (m_format ? 1 : 0)) * line;
    const QRectF all =
        QRectF(rect()).adjusted(8 + AxisWidth(), 6 + above + line / 2, -8, -(line + 8));
    return all.width() > 0 && all.height() > 0 ? all : QRectF();
}

int BarChart::BarAt(QPoint p) const {
    const QRectF plot = Plot();
    if (m_bars.empty() || plot.isEmpty() || p.x() < plot.left() || p.x() >= plot.right()) return -1;
    const double slot = plot.width() / static_cast<double>(m_bars.size());
    const int i = static_cast<int>((p.x() - plot.left()) / slot);
    return i >= 0 && i < static_cast<int>(m_bars.size()) ? i : -1;
}

void BarChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    p.setPen(palette().text().color());
    const QRectF plot = Plot();
    if (m_bars.empty() || plot.isEmpty()) {
        p.drawText(rect(), Qt::AlignCenter, tr("No files"));
        return;
    }
    double top = 0;
    for (const Bar& b : m_bars) top = std::max(top, b.value);
    // With an axis the bars stand against its last tick, a round number.
    if (m_format && top > 0) top = Ticks(top).back();
    const double slot = plot.width() / static_cast<double>(m_bars.size());
    const double gap = std::min(6.0, slot * 0.15);
    const QColor bar = palette().highlight().color();
    const QFontMetrics fm = fontMetrics();
    if (m_format) {
        // The value axis: round values with faint lines across, the title above them.
        const std::vector<double> ticks = Ticks(top);
        const double scaleTop = top > 0 ? ticks.back() : 1;
        QColor grid = palette().text().color();
        grid.setAlpha(40);
        for (const double v : ticks) {
            const double y = plot.bottom() - plot.height() * v / scaleTop;
            p.setPen(grid);
            p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
            p.setPen(palette().text().color());
            p.drawText(QRectF(0, y - fm.height() / 2.0, plot.left() - 4, fm.height()),
                       Qt::AlignRight | Qt::AlignVCenter, m_format(v));
        }
        p.drawLine(QPointF(plot.left(), plot.top()), QPointF(plot.left(), plot.bottom()));
        p.drawText(QRectF(2, 3, plot.left() + 60, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   m_axisTitle);
    }
    for (std::size_t i = 0; i < m_bars.size(); ++i) {
        const double h = top > 0 ? plot.height() * m_bars[i].value / top : 0;
        // Every line that holds anything shows, however small beside the largest.
        const double shown = m_bars[i].value > 0 ? std::max(h, 1.0) : 0;
        p.fillRect(QRectF(plot.left() + static_cast<double>(i) * slot + gap / 2,
                          plot.bottom() - shown, slot - gap, shown),
                   bar);
    }
    p.drawLine(QPointF(plot.left(), plot.bottom()), QPointF(plot.right(), plot.bottom()));
    // Lines that part groups of bars (the years from the months), down to the labels.
    for (std::size_t i = 1; i < m_bars.size(); ++i) {
        if (!m_bars[i].split) continue;
        const double x = plot.left() + static_cast<double>(i) * slot;
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom() + fm.height() + 3));
    }
    // Labels: every step-th, so that none runs into the next.
    int widest = 0;
    for (const Bar& b : m_bars) widest = std::max(widest, fm.horizontalAdvance(b.label));
    const std::size_t step =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil((widest + 8) / slot)));
    for (std::size_t i = 0; i < m_bars.size(); i += step) {
        const double mid = plot.left() + (static_cast<double>(i) + 0.5) * slot;
        const QRectF box(mid - slot * static_cast<double>(step) / 2, plot.bottom() + 3,
                         slot * static_cast<double>(step), fm.height());
        if (box.left() < 0 || box.right() > width()) {
            // The first and the last label keep inside the chart.
            const QRectF inside =
                box.translated(box.left() < 0 ? -box.left() : width() - box.right(), 0);
            p.drawText(inside, Qt::AlignCenter, m_bars[i].label);
        } else {
            p.drawText(box, Qt::AlignCenter, m_bars[i].label);
        }
    }
    // Marks: a dashed line each, labels on rows of their own where they would meet.
    QPen dashed(QColor(0xc6, 0x28, 0x28));
    dashed.setStyle(Qt::DashLine);
    dashed.setWidthF(1.5);
    std::vector<double> rowEnds(static_cast<std::size_t>(MarkRows()), -1e9);
    for (const Mark& m : m_marks) {
        const double x = plot.left() + m.at * slot;
        p.setPen(dashed);
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        const double w = fm.horizontalAdvance(m.label) + 4;
        double left = std::clamp(x - w / 2, 0.0, std::max(0.0, width() - w));
        std::size_t row = 0;
        while (row + 1 < rowEnds.size() && rowEnds[row] > left) ++row;
        rowEnds[row] = left + w;
        p.setPen(dashed.color());
        const std::size_t below = m_format ? 1 : 0;  // the axis's title has the first row
        p.drawText(QRectF(left, 3 + static_cast<double>(row + below) * fm.height(), w, fm.height()),
                   Qt::AlignCenter, m.label);
    }
}

bool BarChart::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int i = BarAt(help->pos());
        if (i >= 0)
            QToolTip::showText(help->globalPos(), m_bars[static_cast<std::size_t>(i)].tip, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

}  // namespace olvo::ui
