// A row of a table: a content view holding an image and one or two labels
// (as the style says), an accessory on the right, a look for the selected
// state and, while the table edits, a delete control whose tap shows a
// confirmation button. The table places cells and reuses them by their
// identifier.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_view.h"

namespace ui
{

enum class TableViewCellStyle { Default, Value1, Value2, Subtitle };
enum class TableViewCellAccessory { None, DisclosureIndicator, DetailDisclosureButton, Checkmark };
enum class TableViewCellSelectionStyle { None, Blue, Gray };
enum class TableViewCellEditingStyle { None, Delete, Insert };

class TableViewCell : public View
{
  public:
    explicit TableViewCell(TableViewCellStyle style = TableViewCellStyle::Default,
                           std::string reuseIdentifier = "");
    const char *className() const override { return "UITableViewCell"; }

    // The appearance of every cell made from now on: its background (white
    // unless the application's look sets another). Main thread.
    static void setAppearanceBackgroundColor(const Color &color);
    static Color appearanceBackgroundColor();

    const std::string &reuseIdentifier() const { return reuse_identifier_; }
    TableViewCellStyle style() const { return style_; }
    const ViewPtr &contentView() const { return content_; }
    const LabelPtr &textLabel() const { return text_label_; }
    // Null in the default style, which has one label.
    const LabelPtr &detailTextLabel() const { return detail_label_; }
    // Shown once it has an image.
    const ImageViewPtr &imageView() const { return image_view_; }

    TableViewCellAccessory accessoryType() const { return accessory_type_; }
    void setAccessoryType(TableViewCellAccessory type);
    // Takes the place of the accessory type's view.
    const ViewPtr &accessoryView() const { return accessory_view_; }
    void setAccessoryView(ViewPtr view);
    TableViewCellSelectionStyle selectionStyle() const { return selection_style_; }
    void setSelectionStyle(TableViewCellSelectionStyle style) { selection_style_ = style; }
    const ViewPtr &backgroundView() const { return background_view_; }
    void setBackgroundView(ViewPtr view);
    // Drawn (under the content) while the cell is selected or highlighted.
    const ViewPtr &selectedBackgroundView() const { return selected_background_; }
    void setSelectedBackgroundView(ViewPtr view);

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated = false);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated = false);

    // The table's separator, a line along the bottom edge.
    void setSeparatorColor(const Color &color);

    // Editing, driven by the table: the delete control on the left, the
    // confirmation button on the right once the control was tapped.
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, TableViewCellEditingStyle style, bool animated = false);
    bool showingDeleteConfirmation() const { return confirm_ != nullptr; }
    const std::shared_ptr<Button> &deleteConfirmationButton() const { return confirm_; }
    const std::shared_ptr<Button> &deleteControl() const { return delete_control_; }
    void showDeleteConfirmation(const std::string &title, std::function<void()> commit);
    void hideDeleteConfirmation();
    // Called when the delete control is tapped.
    void setDeleteControlHandler(std::function<void()> handler)
    {
        on_delete_control_ = std::move(handler);
    }

    // Back to a fresh look before the table hands the cell out again.
    virtual void prepareForReuse();

    void layoutSubviews() override;
    void draw(GraphicsContext &context, const Rect &rect) override;

    static constexpr double kAccessoryWidth = 20;
    static constexpr double kEditingControlWidth = 38;

  private:
    void updateSelectedLook();

    std::string reuse_identifier_;
    TableViewCellStyle style_;
    ViewPtr content_;
    LabelPtr text_label_;
    LabelPtr detail_label_;
    ImageViewPtr image_view_;
    TableViewCellAccessory accessory_type_ = TableViewCellAccessory::None;
    ViewPtr accessory_view_;   // set by the caller
    LabelPtr accessory_glyph_; // drawn for the accessory type
    ViewPtr background_view_;
    ViewPtr selected_background_;
    std::shared_ptr<Button> delete_control_;
    std::shared_ptr<Button> confirm_;
    std::function<void()> on_delete_control_;
    std::function<void()> on_confirm_;
    TableViewCellSelectionStyle selection_style_ = TableViewCellSelectionStyle::Blue;
    Color separator_ = Color::rgba(0.88, 0.88, 0.88);
    bool selected_ = false;
    bool highlighted_ = false;
    bool editing_ = false;
};

using TableViewCellPtr = std::shared_ptr<TableViewCell>;

} // namespace ui
