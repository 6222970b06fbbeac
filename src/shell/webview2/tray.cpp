#include "shell/webview2/webview2_shell.h"

#include <shellapi.h>
#include <windowsx.h>

#include <cwchar>

#include "platform/windows/wide.h"

namespace lw {

using platform::to_wide;

Status WebView2Shell::native_create_tray(TrayDef tray) {
  tray_ = std::make_unique<TrayDef>(std::move(tray));
  // Explorer may not be up yet (a start at log-on): the icon then comes with its
  // TaskbarCreated, as it does after Explorer restarts.
  add_tray_icon();
  return {};
}

void WebView2Shell::add_tray_icon() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray_hwnd_;
  data.uID = kTrayIconId;
  data.uFlags = NIF_MESSAGE | NIF_TIP;
  data.uCallbackMessage = kTrayCallback;
  if (tray_->use_app_icon && small_icon_) {
    data.uFlags |= NIF_ICON;
    data.hIcon = small_icon_;
  }
  std::wstring tip = to_wide(tray_->tooltip).substr(0, std::size(data.szTip) - 1);
  std::wmemcpy(data.szTip, tip.c_str(), tip.size() + 1);
  tray_added_ = Shell_NotifyIconW(NIM_ADD, &data);
}

void WebView2Shell::remove_tray_icon() {
  if (!tray_added_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray_hwnd_;
  data.uID = kTrayIconId;
  Shell_NotifyIconW(NIM_DELETE, &data);
  tray_added_ = false;
}

void WebView2Shell::tray_message(UINT mouse_message) {
  if (!tray_) return;
  DWORD at = GetMessagePos();
  POINT point{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
  TrayEvent event;
  event.id = tray_->id;
  event.position = Point{static_cast<double>(point.x), static_cast<double>(point.y)};
  auto click = [&event](TrayEventKind kind, MouseButton button, ButtonState state) {
    event.kind = kind;
    event.button = button;
    event.state = state;
  };
  switch (mouse_message) {
    // clang-format off
    case WM_LBUTTONDOWN:   click(TrayEventKind::kClick, MouseButton::kLeft, ButtonState::kDown); break;
    case WM_LBUTTONUP:     click(TrayEventKind::kClick, MouseButton::kLeft, ButtonState::kUp); break;
    case WM_LBUTTONDBLCLK: click(TrayEventKind::kDoubleClick, MouseButton::kLeft, ButtonState::kDown); break;
    case WM_RBUTTONDOWN:   click(TrayEventKind::kClick, MouseButton::kRight, ButtonState::kDown); break;
    case WM_RBUTTONUP:     click(TrayEventKind::kClick, MouseButton::kRight, ButtonState::kUp); break;
    case WM_RBUTTONDBLCLK: click(TrayEventKind::kDoubleClick, MouseButton::kRight, ButtonState::kDown); break;
    case WM_MBUTTONDOWN:   click(TrayEventKind::kClick, MouseButton::kMiddle, ButtonState::kDown); break;
    case WM_MBUTTONUP:     click(TrayEventKind::kClick, MouseButton::kMiddle, ButtonState::kUp); break;
    case WM_MBUTTONDBLCLK: click(TrayEventKind::kDoubleClick, MouseButton::kMiddle, ButtonState::kDown); break;
    case WM_MOUSEMOVE:     event.kind = TrayEventKind::kMove; break;
    default: return;
      // clang-format on
  }
  if (tray_->on_event) tray_->on_event(*this, event);
  if (mouse_message == WM_RBUTTONUP) open_tray_menu(point);
}

void WebView2Shell::open_tray_menu(POINT at) {
  if (!tray_ || tray_->menu.empty()) return;
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (std::size_t i = 0; i < tray_->menu.size(); ++i) {
    // A label is plain text: "&" would otherwise mark the item's access key.
    std::wstring label = to_wide(tray_->menu[i].label);
    for (std::size_t p = label.find(L'&'); p != std::wstring::npos; p = label.find(L'&', p + 2)) {
      label.insert(p, 1, L'&');
    }
    AppendMenuW(menu, MF_STRING, i + 1, label.c_str());
  }
  // The menu closes when the user clicks elsewhere only if its window is in front, and
  // the message after it lets the next opening work the same way.
  SetForegroundWindow(tray_hwnd_);
  UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  UINT chosen = static_cast<UINT>(
      TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | align, at.x,
                       at.y, tray_hwnd_, nullptr));
  PostMessageW(tray_hwnd_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (chosen == 0 || chosen > tray_->menu.size() || !tray_->on_menu) return;
  std::string id = tray_->menu[chosen - 1].id;
  tray_->on_menu(*this, id);
}
}  // namespace lw
