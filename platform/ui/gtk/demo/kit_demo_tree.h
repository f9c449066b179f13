// The demo program's view tree: a table, a text field, a switch, a slider
// and a status line that tells what the last input did; an alert on
// request. The demo program and the window tests share it, so that what
// the tests drive is what a person sees.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui_alert_view.h"
#include "ui_label.h"
#include "ui_simple_controls.h"
#include "ui_table_view.h"
#include "ui_text_field.h"
#include "ui_window.h"

namespace kitdemo
{

class DemoTree : public std::enable_shared_from_this<DemoTree>
{
  public:
    // Every input that changes the tree is reported as one line of text.
    using Log = std::function<void(const std::string &)>;
    static std::shared_ptr<DemoTree> make(Log log);
    ~DemoTree();

    const ui::WindowPtr &window() const { return window_; }
    const std::shared_ptr<ui::TableView> &table() const { return table_; }
    const std::shared_ptr<ui::TextField> &textField() const { return text_field_; }
    const std::shared_ptr<ui::Switch> &toggle() const { return switch_; }
    const std::shared_ptr<ui::Slider> &slider() const { return slider_; }
    const std::shared_ptr<ui::Label> &status() const { return status_; }

    void showAlert();
    void dismissAlert();

    static constexpr int kRows = 40;

  private:
    explicit DemoTree(Log log) : log_(std::move(log)) {}
    void build();
    void report(const std::string &line);

    class TableSource;
    Log log_;
    ui::WindowPtr window_;
    std::shared_ptr<TableSource> source_;
    std::shared_ptr<ui::TableView> table_;
    std::shared_ptr<ui::TextField> text_field_;
    std::shared_ptr<ui::Switch> switch_;
    std::shared_ptr<ui::Slider> slider_;
    std::shared_ptr<ui::Label> status_;
    std::shared_ptr<ui::AlertView> alert_;
};

} // namespace kitdemo
