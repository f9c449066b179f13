#!/usr/bin/python3
"""A partner site for the partner login, written from the page addresses
alone.

"GET /connect_login.php?connect=NAME&redirect_url=URL" answers a page with
two links on the account site that URL names (its scheme, host and port):
  - id "login": "/qz_login_callback?action=session_login&session_id=S&
    userid=N&username=NAME", with a new live session S of the first account
    of the member module, as the account site returns after a partner login;
  - id "bind": "/qz_login_callback?action=notify_bind_success".
A request without "connect" or with a "redirect_url" that is not an http
address answers 400. Every request is logged as one JSON line on stdout.
"""
import html
import json
import urllib.parse

import member
from quiet_http import QuietHandler, QuietServer, say


def log(entry):
    say(json.dumps(entry, ensure_ascii=False))


def page(site, account, session):
    login = site + "/qz_login_callback?" + urllib.parse.urlencode(
        {"action": "session_login", "session_id": session,
         "userid": account["user_id"], "username": account["name"]})
    bind = site + "/qz_login_callback?action=notify_bind_success"
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>合作帐号登录</title>"
            "</head><body><h1>合作帐号登录</h1>"
            "<p><a id='login' href='%s'>授权并登录</a></p>"
            "<p><a id='bind' href='%s'>绑定帐号</a></p></body></html>"
            % (html.escape(login, quote=True), html.escape(bind, quote=True)))


class Handler(QuietHandler):

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        log({"get": url.path, "query": query})
        if url.path != "/connect_login.php":
            return self.send(404, b"")
        back = urllib.parse.urlsplit(query.get("redirect_url", ""))
        account = member.first_account()
        if not query.get("connect") or back.scheme != "http" or not back.netloc or not account:
            return self.send(400, b"bad request", "text/plain")
        session = member.issue_session(account["user_id"]).decode()
        body = page("http://" + back.netloc, account, session)
        self.send(200, body.encode(), "text/html; charset=utf-8")


def make(args, host="127.0.0.1"):
    """The server bound on host, not yet serving (it takes no options)."""
    del args
    return QuietServer((host, 0), Handler)
