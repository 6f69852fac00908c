/*
 * Builds a palette from a few shared greys and installs it with the Fusion style for the whole
 * application. Colours set without a group reach the active, inactive and disabled states alike.
 */
#include "window/dark_appearance.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

void useDarkAppearance()
{
    const QColor window(43, 43, 43), base(30, 30, 30), button(53, 53, 53);
    // Text stays short of pure white so that the symbol's white is the only white on screen.
    const QColor text(230, 230, 230), dimmed(128, 128, 128), highlight(42, 130, 218);

    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, button);
    p.setColor(QPalette::ToolTipBase, button);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, dimmed);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(255, 90, 90));
    // From Light to Shadow the greys fall from 75 to 10, with the button's 53 between Midlight and
    // Mid, so bevels keep their lit and shaded sides.
    p.setColor(QPalette::Light, QColor(75, 75, 75));
    p.setColor(QPalette::Midlight, QColor(64, 64, 64));
    p.setColor(QPalette::Mid, QColor(40, 40, 40));
    p.setColor(QPalette::Dark, QColor(25, 25, 25));
    p.setColor(QPalette::Shadow, QColor(10, 10, 10));
    p.setColor(QPalette::Link, QColor(90, 170, 255));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, QColor(250, 250, 250));
    // Must follow the calls without a group, which write the Disabled group too and would undo the
    // dimming.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, dimmed);

    // The application takes ownership of the style object.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(p);
}
