#include "shell/webview2/webview2_shell.h"

#include <shellapi.h>
#include <windowsx.h>

#include <cwchar>

#include "platform/windows/wide.h"

namespace lw {

using platform::to_wide;

Status WebView2Shell::native_create_tray(TrayDef tray) {
  tray_ = std::make_unique<TrayDef>(std::move(tray));
  // Explorer may not be up yet (a start at log-on): the icon then comes with a later try
  // or with its TaskbarCreated, as it does after Explorer restarts.
  add_tray_icon();
  return {};
}

void WebView2Shell::add_tray_icon() {
  if (tray_added_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray_hwnd_;
  data.uID = kTrayIconId;
  // Under NOTIFYICON_VERSION_4 the standard tooltip shows only with NIF_SHOWTIP.
  data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kTrayCallback;
  if (tray_->use_app_icon && small_icon_) {
    data.uFlags |= NIF_ICON;
    data.hIcon = small_icon_;
  }
  std::wstring tip = to_wide(tray_->tooltip).substr(0, std::size(data.szTip) - 1);
  std::wmemcpy(data.szTip, tip.c_str(), tip.size() + 1);
  // An icon that is still there refuses to be added again: Explorer sends TaskbarCreated
  // on a change of the screen's scale too, keeping the icons. It is brought up to date.
  tray_added_ = Shell_NotifyIconW(NIM_ADD, &data) || Shell_NotifyIconW(NIM_MODIFY, &data);
  if (!tray_added_) {
    // The notification area may not be up yet.
    if (!tray_retry_pending_ && tray_retries_ < kTrayRetries) {
      tray_retry_pending_ = true;
      ++tray_retries_;
      native_after(kTrayRetryMs, [this] {
        tray_retry_pending_ = false;
        add_tray_icon();
      });
    }
    return;
  }
  tray_retries_ = 0;
  // Selections by the keyboard as well as the mouse, and the context menu's own event.
  data.uVersion = NOTIFYICON_VERSION_4;
  tray_version4_ = Shell_NotifyIconW(NIM_SETVERSION, &data);
}

void WebView2Shell::remove_tray_icon() {
  if (!tray_added_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray_hwnd_;
  data.uID = kTrayIconId;
  Shell_NotifyIconW(NIM_DELETE, &data);
  tray_gone();
}

// Whatever comes next is read in the older versions' terms until an icon is there again
// and takes version 4.
void WebView2Shell::tray_gone() {
  tray_added_ = false;
  tray_version4_ = false;
}

// Version 4 reports the event in lParam's low word and the icon's anchor in wParam; the
// older versions the mouse message alone, with the cursor where the message was posted.
void WebView2Shell::tray_message(WPARAM wp, LPARAM lp) {
  if (!tray_) return;
  UINT message = tray_version4_ ? LOWORD(lp) : static_cast<UINT>(lp);
  POINT point;
  if (tray_version4_) {
    point = POINT{GET_X_LPARAM(wp), GET_Y_LPARAM(wp)};
  } else {
    DWORD at = GetMessagePos();
    point = POINT{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
  }
  TrayEvent event;
  event.id = tray_->id;
  event.position = Point{static_cast<double>(point.x), static_cast<double>(point.y)};
  auto click = [&event](TrayEventKind kind, MouseButton button, ButtonState state) {
    event.kind = kind;
    event.button = button;
    event.state = state;
  };
  bool menu = false;
  switch (message) {
    // clang-format off
    case WM_LBUTTONDOWN:   click(TrayEventKind::kClick, MouseButton::kLeft, ButtonState::kDown); break;
    case WM_LBUTTONDBLCLK: click(TrayEventKind::kDoubleClick, MouseButton::kLeft, ButtonState::kDown); break;
    case WM_RBUTTONDOWN:   click(TrayEventKind::kClick, MouseButton::kRight, ButtonState::kDown); break;
    case WM_RBUTTONUP:     click(TrayEventKind::kClick, MouseButton::kRight, ButtonState::kUp); break;
    case WM_RBUTTONDBLCLK: click(TrayEventKind::kDoubleClick, MouseButton::kRight, ButtonState::kDown); break;
    case WM_MBUTTONDOWN:   click(TrayEventKind::kClick, MouseButton::kMiddle, ButtonState::kDown); break;
    case WM_MBUTTONUP:     click(TrayEventKind::kClick, MouseButton::kMiddle, ButtonState::kUp); break;
    case WM_MBUTTONDBLCLK: click(TrayEventKind::kDoubleClick, MouseButton::kMiddle, ButtonState::kDown); break;
    case WM_MOUSEMOVE:     event.kind = TrayEventKind::kMove; break;
      // clang-format on
    case WM_LBUTTONUP:
      // With version 4 the selection that follows stands for the release.
      if (tray_version4_) return;
      click(TrayEventKind::kClick, MouseButton::kLeft, ButtonState::kUp);
      break;
    case NIN_SELECT:
    case NIN_KEYSELECT:
      // The icon chosen by a click, or by Enter or Space: the left button's release.
      if (!tray_version4_) return;
      click(TrayEventKind::kClick, MouseButton::kLeft, ButtonState::kUp);
      break;
    case WM_CONTEXTMENU:
      // The right button's release, Shift+F10 or the menu key.
      if (!tray_version4_) return;
      menu = true;
      break;
    default:
      return;
  }
  if (!menu && tray_->on_event) tray_->on_event(*this, event);
  if (menu || (!tray_version4_ && message == WM_RBUTTONUP)) open_tray_menu(point);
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
