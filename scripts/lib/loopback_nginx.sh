# shellcheck shell=bash
# Sourced by scripts: nginx on 127.0.0.1 with a config of its own in a
# temporary folder, serving $NGINX_DIR/www. Call nginx_start (sets
# NGINX_PORT and NGINX_DIR) and nginx_stop; nginx_stop also runs on exit.
# NGINX_EXTRA, when set, is added inside the server block.

nginx_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# nginx_write_conf DIR HTTP: DIR/nginx.conf for one worker whose pid, logs
# and temporary files stay in DIR, with the directives HTTP (servers, log
# format) in its http block.
nginx_write_conf() {
  cat >"$1/nginx.conf" <<CONF
worker_processes 1;
pid $1/nginx.pid;
error_log $1/error.log;
events { worker_connections 256; }
http {
  client_body_temp_path $1/tmp/body;
  proxy_temp_path $1/tmp/proxy;
  fastcgi_temp_path $1/tmp/fastcgi;
  uwsgi_temp_path $1/tmp/uwsgi;
  scgi_temp_path $1/tmp/scgi;
  default_type application/octet-stream;
$2
}
CONF
}

nginx_start() {
  NGINX_DIR=$(mktemp -d /tmp/nimbra-nginx.XXXXXX)
  NGINX_PORT=$(nginx_free_port)
  chmod 755 "$NGINX_DIR"
  mkdir -p "$NGINX_DIR/www" "$NGINX_DIR/tmp"
  nginx_write_conf "$NGINX_DIR" "  access_log off;
  sendfile on;
  keepalive_requests 1000;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $NGINX_DIR/www;
    ${NGINX_EXTRA:-}
  }"
  /usr/sbin/nginx -c "$NGINX_DIR/nginx.conf" -p "$NGINX_DIR/" -e "$NGINX_DIR/error.log"
  trap nginx_stop EXIT
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$NGINX_PORT") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nginx did not start on 127.0.0.1:$NGINX_PORT" >&2
  return 1
}

nginx_stop() {
  if [[ -n ${NGINX_DIR:-} && -f $NGINX_DIR/nginx.pid ]]; then
    kill "$(cat "$NGINX_DIR/nginx.pid")" 2>/dev/null || true
    for _ in $(seq 50); do [[ -f $NGINX_DIR/nginx.pid ]] || break; sleep 0.1; done
  fi
  [[ -n ${NGINX_DIR:-} ]] && rm -rf "$NGINX_DIR"
  NGINX_DIR=
}
