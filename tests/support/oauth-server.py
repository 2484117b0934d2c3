#!/usr/bin/env python3
"""A small OAuth 2.0 authorization server for the tests, on 127.0.0.1 only.

Endpoints:
  GET  /authorize   the authorization-code request (RFC 6749 4.1, PKCE of RFC 7636 with
                    S256 required); answers at once with a redirect to redirect_uri, which
                    must be a loopback address (RFC 8252), carrying code and state.
  POST /token       grant_type=authorization_code (code_verifier checked) or refresh_token.
  POST /introspect  RFC 7662 for Dovecot's oauth2 password database.
  POST /expire      every access token issued so far stops being active.
  GET  /log         what was asked, one line a request (JSON list).

Arguments: --user NAME (the mailbox the tokens open), --client-id ID, --token T (a token
that is active from the start; optional). Prints "port N" when ready and serves until
its standard input closes, 120 s at most.
"""
import argparse
import base64
import hashlib
import json
import os
import secrets
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

args = None
codes = {}      # code -> (challenge, redirect_uri, client_id)
access = {}     # token -> user
refresh = {}    # refresh token -> user
requests = []
lock = threading.Lock()


def issue(user):
    token = "at-" + secrets.token_urlsafe(24)
    refresh_token = "rt-" + secrets.token_urlsafe(24)
    access[token] = user
    refresh[refresh_token] = user
    return {"access_token": token, "refresh_token": refresh_token, "token_type": "Bearer", "expires_in": 3600}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def reply(self, status, body=None, headers=None):
        data = json.dumps(body).encode() if body is not None else b""
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if body is not None:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def form(self):
        length = int(self.headers.get("Content-Length") or 0)
        return {k: v[0] for k, v in urllib.parse.parse_qs(self.rfile.read(length).decode()).items()}

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        with lock:
            requests.append({"path": url.path, "query": q})
            if url.path == "/log":
                return self.reply(200, requests)
            if url.path != "/authorize":
                return self.reply(404, {"error": "not_found"})
            redirect = q.get("redirect_uri", "")
            host = urllib.parse.urlsplit(redirect).hostname
            if (q.get("response_type") != "code" or q.get("client_id") != args.client_id
                    or host not in ("127.0.0.1", "localhost", "::1")
                    or q.get("code_challenge_method") != "S256" or not q.get("code_challenge")):
                return self.reply(400, {"error": "invalid_request"})
            code = "c-" + secrets.token_urlsafe(16)
            codes[code] = (q["code_challenge"], redirect, q["client_id"])
            sep = "&" if "?" in redirect else "?"
            target = redirect + sep + urllib.parse.urlencode({"code": code, "state": q.get("state", "")})
            return self.reply(302, None, {"Location": target})

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        f = self.form()
        with lock:
            requests.append({"path": url.path, "form": {k: v for k, v in f.items() if k != "token"}})
            if url.path == "/introspect":
                user = access.get(f.get("token", ""))
                return self.reply(200, {"active": True, "username": user} if user else {"active": False})
            if url.path == "/expire":
                access.clear()
                return self.reply(200, {})
            if url.path != "/token":
                return self.reply(404, {"error": "not_found"})
            grant = f.get("grant_type")
            if grant == "authorization_code":
                entry = codes.pop(f.get("code", ""), None)
                verifier = f.get("code_verifier", "")
                if not entry:
                    return self.reply(400, {"error": "invalid_grant"})
                challenge, redirect, client = entry
                computed = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
                if computed != challenge or f.get("redirect_uri") != redirect or f.get("client_id") != client:
                    return self.reply(400, {"error": "invalid_grant"})
                return self.reply(200, issue(args.user))
            if grant == "refresh_token":
                user = refresh.get(f.get("refresh_token", ""))
                if not user:
                    return self.reply(400, {"error": "invalid_grant"})
                token = "at-" + secrets.token_urlsafe(24)
                access[token] = user
                return self.reply(200, {"access_token": token, "token_type": "Bearer", "expires_in": 3600})
            return self.reply(400, {"error": "unsupported_grant_type"})


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--user", default="tester")
    parser.add_argument("--client-id", default="quarrow-test")
    parser.add_argument("--token", default="")
    args = parser.parse_args()
    if args.token:
        access[args.token] = args.user
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("port", server.server_address[1], flush=True)
    limit = threading.Timer(120, lambda: os._exit(0))
    limit.daemon = True
    limit.start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
