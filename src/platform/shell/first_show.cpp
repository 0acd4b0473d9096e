#include "platform/shell/first_show.hpp"

#include <utility>

namespace glimmerton {

FirstShow::FirstShow(std::function<void()> show, std::chrono::milliseconds fallback) : show_(std::move(show)) {
  fallback_source_ = g_timeout_add(static_cast<guint>(fallback.count()), &FirstShow::on_fallback, this);
}

FirstShow::~FirstShow() {
  if (fallback_source_ != 0) g_source_remove(fallback_source_);
}

gboolean FirstShow::on_fallback(gpointer self) {
  auto* first = static_cast<FirstShow*>(self);
  first->fallback_source_ = 0;
  first->show_once();
  return G_SOURCE_REMOVE;
}

void FirstShow::show_once() {
  if (shown_) return;
  shown_ = true;
  if (fallback_source_ != 0) {
    g_source_remove(fallback_source_);
    fallback_source_ = 0;
  }
  show_();
}

}  // namespace glimmerton
