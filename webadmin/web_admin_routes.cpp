// One connection of the web administration, from the bytes read to the
// answer: framing errors, the method and Host checks, the page, the login,
// the session and CSRF gate, and the route tables. Listener thread.
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>

#include "core/core_runner.h"
#include "webadmin/web_admin_private.h"

// Every table of routes behind the gate; a new route file adds its table here.
static WebRouteTable (*const kRouteTables[])() = {
    WebApiRoutes,
    WebFileRoutes,
};

WebRouteHandler WebFindRoute(const std::string& method, const std::string& path) {
  for (WebRouteTable (*table)() : kRouteTables) {
    const WebRouteTable t = table();
    for (size_t i = 0; i < t.count; ++i) {
      if (method == t.routes[i].method && path == t.routes[i].path) return t.routes[i].handler;
    }
  }
  return nullptr;
}

// The answer to one whole request.
static void Dispatch(WebRequest& req, WebResponse* res) {
  if (req.method != "GET" && req.method != "POST") {
    WebError(res, "405 Method Not Allowed", "method_not_allowed");
    return;
  }
  // A server on every interface answers only to names of this machine, so a
  // foreign web site cannot rebind its own name to it and read the answers.
  const std::string host = ExtractHeaderValue(req.head, "Host");
  if (!WebHostAllowed(host)) {
    WebError(res, "403 Forbidden", "host_not_allowed");
    return;
  }
  if (req.method == "POST" && !WebOriginAllowed(ExtractHeaderValue(req.head, "Origin"), host)) {
    WebError(res, "403 Forbidden", "origin_not_allowed");
    return;
  }
  if (req.path == "/favicon.ico") {
    res->status = "204 No Content";
    res->content_type = "image/x-icon";
    res->body.clear();
    return;
  }
  if (req.method == "GET" && req.path == "/") {
    res->nonce = RandomHexToken(12);
    res->status = "200 OK";
    res->content_type = "text/html; charset=utf-8";
    res->body = WebAdminPageHtml(res->nonce);
    return;
  }
  if (req.method == "POST" && req.path == "/api/login") {
    WebHandleLogin(req, res);
    return;
  }
  if (!WebSessionCheck(req, &req.csrf_token)) {
    WebError(res, "401 Unauthorized", "unauthorized");
    return;
  }
  if (req.method == "POST" && !WebSecretEquals(ExtractHeaderValue(req.head, "X-CSRF-Token"), req.csrf_token)) {
    WebError(res, "403 Forbidden", "csrf_invalid");
    return;
  }
  if (req.method == "POST" && req.path == "/api/logout") {
    WebHandleLogout(req, res);
    return;
  }
  const WebRouteHandler handler = WebFindRoute(req.method, req.path);
  if (!handler) {
    WebError(res, "404 Not Found", "not_found");
    return;
  }
  handler(req, res);
}

void HandleClientConnection(WebConnection* c, int wake_fd) {
  const int fd = c->fd;
  const int ms = WebReceiveTimeoutMs();
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  WebResponse res;
  switch (c->state) {
    case kWebFrameOverflow:
      return;
    case kWebFrameTooLarge:
      WebError(&res, "413 Payload Too Large", "file_too_large");
      WebSendResponse(fd, res);
      return;
    case kWebFrameHeadTooLarge:
      WebError(&res, "431 Request Header Fields Too Large", "header_too_large");
      WebSendResponse(fd, res);
      return;
    case kWebFrameNeedMore:
    case kWebFrameComplete:
      break;
  }
  if (c->frame.head_end == std::string::npos) return;  // no whole head: never answered
  WebRequest req;
  req.peer = c->peer;
  // A small body came with the head. A larger one is only read for a
  // session: anyone else gets the answer from the head alone and the body
  // stays unread.
  if (c->frame.body_length > kWebAnonymousBodyLimit) {
    WebSplitHead(c->buffer, c->frame, &req);
    std::string csrf;
    if (!WebSessionCheck(req, &csrf)) {
      WebError(&res, "401 Unauthorized", "unauthorized");
      WebSendResponse(fd, res);
      return;
    }
  }
  switch (WebReadBody(c, wake_fd)) {
    case kWebFrameOverflow:  // past the deadline, too slow, or more than the buffer holds
      return;
    case kWebFrameTooLarge:
    case kWebFrameHeadTooLarge:
    case kWebFrameNeedMore:
    case kWebFrameComplete:
      break;
  }
  if (!WebSplitRequest(c->buffer, c->frame, &req)) {
    WebError(&res, "400 Bad Request", "incomplete_request");
    WebSendResponse(fd, res);
    return;
  }
  c->buffer.clear();
  c->buffer.shrink_to_fit();  // an upload's bytes live on in req.body only
  Dispatch(req, &res);
  WebSendResponse(fd, res);
}
