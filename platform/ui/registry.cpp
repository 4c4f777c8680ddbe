// The handle registry, and what the test seam reads of it.

#include "registry.h"

#include "ui_internal.h"

namespace kxui::detail {

Registry& registry() {
    static Registry the_registry;
    return the_registry;
}

Panel* Registry::find_panel(int handle) {
    const auto it = panels_.find(handle);
    return it == panels_.end() || it->second.window.isNull() ? nullptr : &it->second;
}

Control* Registry::find_control(int handle, int id) {
    Panel* panel = find_panel(handle);
    if (panel == nullptr) return nullptr;
    const auto it = panel->controls.find(id);
    return it == panel->controls.end() || it->second.widget.isNull() ? nullptr : &it->second;
}

int Registry::lookup_error(int handle) { return find_panel(handle) ? UI_ERR_NO_SUCH_CONTROL : UI_ERR_NO_SUCH_PANEL; }

Panel& Registry::add(Panel panel) {
    const int handle = panel.handle;
    return panels_.emplace(handle, std::move(panel)).first->second;
}

void Registry::forget(int handle) {
    std::vector<int> children;
    for (const auto& [h, p] : panels_) {
        if (p.parent == handle) children.push_back(h);
    }
    for (int child : children) forget(child);
    panels_.erase(handle);
}

int Registry::count() const {
    int n = 0;
    for (const auto& [h, p] : panels_) n += p.window.isNull() ? 0 : 1;
    return n;
}

int Registry::add_callbacks(const UiCallback* table, int count) {
    for (int i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(table[i].name);
        if (callbacks_.contains(name) && callbacks_.value(name) != &table[i]) return UI_ERR_CALLBACK;
        if ((table[i].control == nullptr) == (table[i].panel == nullptr)) return UI_ERR_CALLBACK;
        callbacks_.insert(name, &table[i]);
    }
    return 0;
}

const UiCallback* Registry::callback(const QString& name) const { return callbacks_.value(name); }

}  // namespace kxui::detail

namespace kxui::internal {

using detail::find_control;
using detail::find_panel;

int panel_count() { return detail::registry().count(); }

QWidget* panel_window(int panel) {
    detail::Panel* p = find_panel(panel);
    return p ? p->window.data() : nullptr;
}

QWidget* panel_form(int panel) {
    detail::Panel* p = find_panel(panel);
    return p ? p->form.data() : nullptr;
}

QWidget* control_widget(int panel, int control) {
    detail::Control* c = find_control(panel, control);
    return c ? c->widget.data() : nullptr;
}

}  // namespace kxui::internal
