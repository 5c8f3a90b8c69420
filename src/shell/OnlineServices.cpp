/*
 * Gives TOnlineUI its Do* calls, each running its hook when set and otherwise a fallback (No, the
 * browser, an inline run, or nothing). WidgetOnlineUI fills only Ask and Notify with plain message
 * boxes over a widget.
 */
#include "shell/OnlineServices.h"

#include <QMessageBox>
#include <QPointer>

#include "engine/Inet.h"
#include "engine/tools.h"
#include "game/KTGlobal.h"
#include "platform/ShellServices.h"
#include "shell/MenuServices.h"

bool TOnlineUI::DoAsk(const std::string& text) const { return Ask ? Ask(text) : false; }

void TOnlineUI::DoMessage(const std::string& text, TBoxKind kind) const {
  // Message wins over Notify, which alone is given the kind; with none of the three set the text
  // is dropped.
  if (Message) Message(text);
  else if (Notify) Notify(text, kind);
  else if (ErrorMessageHook) ErrorMessageHook(text);
}

void TOnlineUI::DoBeginWait(const std::string& text) const {
  if (BeginWait) BeginWait(text);
}

void TOnlineUI::DoEndWait() const {
  if (EndWait) EndWait();
}

void TOnlineUI::DoProcessMessages() const {
  if (ProcessMessages) ProcessMessages();
}

void TOnlineUI::DoOpenPage(const std::string& url) const {
  // addresses built from the server's values: only web pages leave the program
  if (!IsWebAddress(url)) {
    Log("Refused to open an address that is not a web page: " + TextExcerpt(url, 80), ltWarning);
    return;
  }
  if (OpenPage) OpenPage(url);
  else OpenURLInBrowser(url);
}

void TOnlineUI::DoRunRequest(const std::function<void()>& request) const {
  if (RunRequest) RunRequest(request);
  else request();
}

void TOnlineUI::DoCancelRequest() const {
  if (CancelRequest) CancelRequest();
}

void TOnlineUI::DoStopRequest() const {
  if (StopRequest) StopRequest();
}

TOnlineUI WidgetOnlineUI(QWidget* parent) {
  // The QPointer turns null once the widget is destroyed, so a later box gets no dangling owner.
  QPointer<QWidget> owner(parent);
  TOnlineUI ui;
  ui.Ask = [owner](const std::string& text) { return ShowPlainMessageBox(owner, TBoxKind::Question, text); };
  ui.Notify = [owner](const std::string& text, TBoxKind kind) { ShowPlainMessageBox(owner, kind, text); };
  return ui;
}
