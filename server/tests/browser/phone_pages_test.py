#!/usr/bin/env python3
"""The phone pages in a real browser against the real program.

The stand-in host starts the request server on a small song book with
logins required; an account is made the way a kiosk makes one; then
headless Chromium opens the home page, logs in, searches, picks a song,
changes the key and sends the request, and the stand-in host must print
the request record.

On the way every page is photographed at a phone's size and, with the
desktop frameset, at a desktop's size; the pictures are kept (--screenshots)
and must be drawn: several colours, and the logo where the page puts it. On
the phone, at its size and at the narrowest common phone width, every
button, link and field must be a touch target of at least 44 pixels, no
element may reach past the screen's right edge, and no text may be smaller
than 14 pixels.

The server announces itself on the local network, so everything runs in a
network namespace of its own with only loopback up: the script starts
itself again under "unshare -n" when it is not in one. It needs root for
that and skips (77) without it, or without Chromium, its driver or
Selenium.

  phone_pages_test.py --standin PATH/velmora-standin --server PATH/pellmont
                      [--screenshots FOLDER]
"""

import argparse
import base64
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

SKIP = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
PRIVATE_MARK = "QUILLMAR_BROWSER_TEST_PRIVATE_NET"

SINGER = "Test Singer"
PASSWORD = "Secret1"
# The song the browser picks, among others that the search must pass over.
SONGS = [
    (101, "Love Me Tender", "Elvis Presley", "SC1001-01"),
    (102, "Rock & Roll Music", "Chuck Berry", "SC1001-02"),
    (103, "Tender Is The Night", "Jackson Browne", "CB2002-03"),
    (104, "Angel", "Shaggy", "CB2002-04"),
    # As long as a title or an artist can be, one word that cannot wrap.
    (105, "Supercalifragilisticexpialidociousness!!", "Orchestra & Chorus Of The Grand Pavilion", "PH3003-05"),
    (106, "Heartbeat Highway", "Ava Marlow", "SF4004-06"),
]
PICKED = SONGS[1]
# The singer's past songs, for the history page.
HISTORY = [SONGS[0], SONGS[3], SONGS[4]]

PHONE = (390, 844)
NARROW_PHONE = (360, 740)
DESKTOP = (1366, 768)
MIN_TARGET = 44  # pixels, either way
MIN_FONT = 14  # pixels


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def only_loopback():
    """Whether this process's network namespace has no interface but lo."""
    with open("/proc/self/net/dev") as dev:
        names = [line.split(":")[0].strip() for line in dev.readlines()[2:]]
    return names == ["lo"]


def ensure_private_network():
    if only_loopback():
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    if os.environ.get(PRIVATE_MARK):
        sys.exit("still not in a private network namespace")
    env = dict(os.environ, **{PRIVATE_MARK: "1"})
    script = 'ip link set lo up && exec "$@"'
    code = subprocess.call(
        ["unshare", "-n", "--", "sh", "-c", script, "sh", sys.executable] + sys.argv, env=env)
    sys.exit(code)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(port, path, timeout=5):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=timeout) as reply:
        return reply.read().decode("latin-1")


class StandIn:
    """velmora-standin run: the server under the host's stand-in, its
    printed request lines collected by a thread of their own."""

    def __init__(self, standin, server, data, env):
        self.lines = queue.Queue()
        self.output = []
        self.proc = subprocess.Popen(
            [standin, "run", data, "--server", server], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.output.append(line.rstrip("\n"))
            self.lines.put(line.rstrip("\n"))

    def wait_for_line(self, prefix, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                if self.proc.poll() is not None:
                    break
                continue
            if line.startswith(prefix):
                return line
        return None

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=20)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


def write_song_book(standin, data, folder):
    csv = os.path.join(folder, "songs.csv")
    with open(csv, "w", encoding="utf-8") as f:
        f.write("SONGNUMBER,TITLE,ARTIST,UNQDISKID,MAKEID,FILESIZE\n")
        for number, title, artist, disc in SONGS:
            f.write('%d,"%s","%s",%s,%s,%d\n' % (number, title, artist, disc, disc[:2], 1000 + number))
    subprocess.run([standin, "songbook", data, "--csv", csv], check=True)


def write_history(standin, data, folder):
    csv = os.path.join(folder, "history.csv")
    with open(csv, "w", encoding="utf-8") as f:
        f.write("NAME,DATE,TITLE,ARTIST,SONGNUMBER,KEYCHANGE,FILESIZE\n")
        for day, (number, title, artist, _) in enumerate(HISTORY, start=1):
            f.write('"%s",2026-11-%02d,"%s","%s",%d,0,%d\n' % (SINGER, day, title, artist, number, 1000 + number))
    subprocess.run([standin, "history", data, "--csv", csv], check=True)


def write_registry(folder, port):
    with open(os.path.join(folder, "HKEY_LOCAL_MACHINE.reg"), "w", encoding="utf-8") as f:
        f.write("Windows Registry Editor Version 5.00\r\n\r\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillmar\\Pellmont\\1.0\\Settings]\r\n"
                '"LoginRequired"="1"\r\n'
                '"ListeningPort"="%d"\r\n\r\n' % port)


def wait_for_server(port, standin, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if standin.proc.poll() is not None:
            break
        try:
            if "TOTALRECORDS=$%d$$" % len(SONGS) in fetch(port, "/login.html?Action=Init", timeout=2):
                return True
        except OSError:
            pass
        time.sleep(0.2)
    return False


def browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 "--disable-dev-shm-usage", "--user-data-dir=" + profile):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)


# Whether the page and its frames have loaded, pictures included.
LOADED_JS = """
function loaded(doc) {
  if (!doc || doc.readyState !== 'complete') return false;
  for (const img of doc.images) {
    if (!img.complete || img.naturalWidth === 0) return false;
  }
  for (const frame of doc.querySelectorAll('frame, iframe')) {
    if (!loaded(frame.contentDocument)) return false;
  }
  return true;
}
return loaded(document);
"""

# What breaks the phone layout rules, one line each.
LAYOUT_JS = """
const [minTarget, minFont] = arguments;
const width = document.documentElement.clientWidth;
const problems = [];
const name = el => el.tagName.toLowerCase() + (el.name ? '[name=' + el.name + ']' : '') +
    (el.value ? '[value=' + el.value + ']' : '') + (el.id ? '#' + el.id : '');
const shown = el => {
  const r = el.getBoundingClientRect();
  const style = getComputedStyle(el);
  return r.width > 0 && r.height > 0 && style.visibility !== 'hidden';
};
for (const el of document.querySelectorAll('input:not([type=hidden]), button, select, textarea, a[href]')) {
  if (!shown(el)) continue;
  const r = el.getBoundingClientRect();
  if (r.height < minTarget || r.width < minTarget) {
    problems.push(name(el) + ' is a touch target of ' + Math.round(r.width) + ' by ' + Math.round(r.height));
  }
}
for (const el of document.body.querySelectorAll('*')) {
  if (!shown(el)) continue;
  const r = el.getBoundingClientRect();
  if (r.right > width + 0.5 || r.left < -0.5) {
    problems.push(name(el) + ' spans ' + Math.round(r.left) + ' to ' + Math.round(r.right) +
                  ' on a screen ' + width + ' wide');
  }
  const text = Array.from(el.childNodes).some(n => n.nodeType === 3 && n.textContent.trim() !== '');
  const size = parseFloat(getComputedStyle(el).fontSize);
  if ((text || el.tagName === 'INPUT') && size < minFont) {
    problems.push(name(el) + ' has text of ' + size + ' pixels');
  }
}
if (document.documentElement.scrollWidth > width) {
  problems.push('the page scrolls sideways: ' + document.documentElement.scrollWidth + ' wide');
}
return problems;
"""

# The logo's place on the screen: on a phone page the header's picture, in
# the frameset the heading frame's.
LOGO_JS = """
let offsetX = 0, offsetY = 0, doc = document;
const top = document.querySelector('frame[name=top_frame]');
if (top) {
  const r = top.getBoundingClientRect();
  offsetX = r.left; offsetY = r.top; doc = top.contentDocument;
}
const img = doc.querySelector('#AutoNumber1 img, .headingtable img');
if (!img) return null;
const r = img.getBoundingClientRect();
return [offsetX + r.left, offsetY + r.top, r.width, r.height];
"""

# Colours of a screenshot: how many (in steps of 16 per channel) over the
# whole picture, and inside the logo's region how many and what share of it
# differs from the picture's commonest colour (the page's background).
PICTURE_JS = """
const [png, region, done] = arguments;
const img = new Image();
img.onload = () => {
  const canvas = document.createElement('canvas');
  canvas.width = img.width;
  canvas.height = img.height;
  const g = canvas.getContext('2d');
  g.drawImage(img, 0, 0);
  const data = g.getImageData(0, 0, img.width, img.height).data;
  const key = i => ((data[i] >> 4) << 8) | ((data[i + 1] >> 4) << 4) | (data[i + 2] >> 4);
  const counts = new Map();
  for (let i = 0; i < data.length; i += 4) counts.set(key(i), (counts.get(key(i)) || 0) + 1);
  let background = 0, most = -1;
  for (const [k, n] of counts) if (n > most) { most = n; background = k; }
  const result = {width: img.width, height: img.height, colours: counts.size};
  if (region) {
    const scale = img.width / window.innerWidth;
    // The middle of the region, so that a rounded corner does not count.
    const x0 = Math.round((region[0] + region[2] * 0.2) * scale), x1 = Math.round((region[0] + region[2] * 0.8) * scale);
    const y0 = Math.round((region[1] + region[3] * 0.2) * scale), y1 = Math.round((region[1] + region[3] * 0.8) * scale);
    const inside = new Set();
    let ink = 0, all = 0;
    for (let y = Math.max(0, y0); y < Math.min(img.height, y1); ++y) {
      for (let x = Math.max(0, x0); x < Math.min(img.width, x1); ++x) {
        const k = key((y * img.width + x) * 4);
        inside.add(k);
        if (k !== background) ++ink;
        ++all;
      }
    }
    result.logoColours = inside.size;
    result.logoInk = all ? ink / all : 0;
  }
  done(result);
};
img.onerror = () => done({error: 'the screenshot is no picture'});
img.src = 'data:image/png;base64,' + png;
"""


def page_wait(driver, seconds=15):
    """A wait on the page shown. While a click or a load replaces one page
    with the next, the browser aborts any look at the page ("aborted by
    navigation"); such a look counts as "not yet", like an element that is
    not there yet. Any other error ends the wait at once."""
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.support.ui import WebDriverWait

    class PageWait(WebDriverWait):
        def until(self, condition, message=""):
            def settled(d):
                try:
                    return condition(d)
                except WebDriverException as e:
                    if "aborted by navigation" in str(e.msg):
                        return False
                    raise
            return super().until(settled, message)

    return PageWait(driver, seconds)


class Camera:
    """Screenshots of the pages, kept in a folder, each checked to be drawn;
    on the phone also the layout rules, at two widths."""

    def __init__(self, driver, folder):
        self.driver = driver
        self.folder = folder
        self.problems = []
        os.makedirs(folder, exist_ok=True)

    def screen(self, size, mobile):
        width, height = size
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})

    def wait_loaded(self):
        page_wait(self.driver).until(lambda d: d.execute_script(LOADED_JS))

    def shoot(self, name, size, mobile, logo=True):
        """Photographs the page as it stands; returns False when the page was
        left meanwhile (a page that moves on by itself)."""
        self.screen(size, mobile)
        url = self.driver.current_url
        self.wait_loaded()
        region = self.driver.execute_script(LOGO_JS)
        png = self.driver.get_screenshot_as_base64()
        if self.driver.current_url != url:
            print("%s: the page moved on before its picture was taken" % name)
            return False
        path = os.path.join(self.folder, name + ".png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(png))
        seen = self.driver.execute_async_script(PICTURE_JS, png, region)
        assert "error" not in seen, "%s: %s" % (path, seen["error"])
        assert (seen["width"], seen["height"]) == size, "%s is %dx%d" % (path, seen["width"], seen["height"])
        assert seen["colours"] >= 6, "%s is not drawn: %d colours" % (path, seen["colours"])
        if not logo:
            return True
        assert region is not None, "%s shows no logo" % path
        assert seen["logoColours"] >= 4 and seen["logoInk"] >= 0.3, \
            "%s: the logo's region %s is empty: %s" % (path, region, seen)
        return True

    def phone(self, name, moves_on=False):
        """A phone page: its picture at the phone's size, and the layout
        rules there and at the narrowest width. A page that moves on by
        itself (moves_on) may leave before it is measured."""
        from selenium.common.exceptions import WebDriverException
        url = self.driver.current_url
        try:
            if not self.shoot(name, PHONE, True):
                return
            problems = []
            for size in (PHONE, NARROW_PHONE):
                self.screen(size, True)
                for problem in self.driver.execute_script(LAYOUT_JS, MIN_TARGET, MIN_FONT):
                    problems.append("%s at %d px: %s" % (name, size[0], problem))
            self.screen(PHONE, True)
        except WebDriverException:
            if moves_on and self.driver.current_url != url:
                return
            raise
        if self.driver.current_url == url:
            self.problems += problems

    def desktop(self, name, logo=True):
        self.shoot(name, DESKTOP, False, logo)

    def check(self):
        shown = self.problems[:40]
        if len(self.problems) > len(shown):
            shown.append("... and %d more" % (len(self.problems) - len(shown)))
        assert not self.problems, "layout rules broken:\n  " + "\n  ".join(shown)


def drive(driver, port, camera):
    """The performer's way from the home page to the sent request."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as ready
    wait = page_wait(driver)

    driver.get("http://127.0.0.1:%d/index.htm" % port)
    wait.until(ready.presence_of_element_located((By.NAME, "Password")))
    camera.phone("phone-1-login")
    # Letter case of neither name nor password matters at the login.
    driver.find_element(By.NAME, "Name").send_keys(SINGER.lower())
    driver.find_element(By.NAME, "Password").send_keys(PASSWORD.upper())
    driver.find_element(By.CSS_SELECTOR, "input[type=submit][value=Login]").click()

    box = wait.until(ready.presence_of_element_located((By.NAME, "SearchText")))
    assert "View Your History" in driver.page_source, "logged in, the history button shows"
    camera.phone("phone-2-home")
    box.send_keys("rock roll")
    driver.find_element(By.CSS_SELECTOR, "input[type=submit][value=Search]").click()

    wait.until(ready.url_contains("search.htm"))
    rows = wait.until(lambda d: d.find_elements(By.XPATH, "//form[@action='request.htm']"))
    picked = [row for row in rows
              if row.find_element(By.NAME, "SongNumber").get_attribute("value") == str(PICKED[0])]
    assert len(picked) == 1, "the search lists the song once: %d" % len(picked)
    assert len(rows) == 1, "the search passes over the other songs: %d rows" % len(rows)
    camera.phone("phone-3-results")
    picked[0].find_element(By.CSS_SELECTOR, "input[type=submit][value=Select]").click()

    key = wait.until(ready.presence_of_element_located((By.NAME, "Key")))
    text = driver.find_element(By.TAG_NAME, "body").text
    assert "Your are %s and you are requesting" % SINGER in text, text
    assert PICKED[1] in text and PICKED[2] in text, text
    camera.phone("phone-4-request")
    up = driver.find_element(By.NAME, "B10")
    down = driver.find_element(By.NAME, "B9")
    for _ in range(8):
        up.click()
    assert key.get_attribute("value") == "6", "the key change stops at +6: " + key.get_attribute("value")
    for _ in range(4):
        down.click()
    assert key.get_attribute("value") == "2", key.get_attribute("value")
    driver.find_element(By.NAME, "B7").click()

    wait.until(ready.url_contains("postrequest.htm"))
    body = driver.find_element(By.TAG_NAME, "body").text
    assert "Your Request Has Been Sent!" in body, body
    # The reply goes back to the home page after a few seconds.
    camera.phone("phone-5-sent", moves_on=True)


def look_around(driver, port, camera):
    """The other pages, for their pictures: the history and a longer list
    on the phone, then the phone pages and the frameset on a desktop."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as ready
    wait = page_wait(driver)
    base = "http://127.0.0.1:%d/" % port

    driver.get(base + "history.htm")
    rows = wait.until(lambda d: d.find_elements(By.XPATH, "//form[@action='request.htm']"))
    assert len(rows) == len(HISTORY), "the history lists %d songs" % len(rows)
    camera.phone("phone-6-history")

    driver.get(base + "search.htm?SearchText=e&Page=1")
    rows = wait.until(lambda d: d.find_elements(By.XPATH, "//form[@action='request.htm']"))
    assert len(rows) >= 5, "a search for e lists %d songs" % len(rows)
    camera.phone("phone-7-results-list")

    driver.get(base + "index.htm")
    wait.until(ready.presence_of_element_located((By.NAME, "SearchText")))
    camera.desktop("desktop-1-home")
    driver.get(base + "search.htm?SearchText=e&Page=1")
    wait.until(lambda d: d.find_elements(By.XPATH, "//form[@action='request.htm']"))
    camera.desktop("desktop-2-results")

    # The frameset: once the request form has loaded, the left frame holds
    # the phone's results page.
    driver.get(base + "index2.htm")
    left_ready = ("return window.frames.length == 3 && "
                  "frames[1].location.pathname.endsWith('search.htm') && "
                  "frames[1].document.readyState == 'complete' && "
                  "frames[1].document.getElementsByName('SearchText').length > 0")
    wait.until(lambda d: d.execute_script(left_ready))
    camera.desktop("desktop-3-frames")
    driver.switch_to.frame("left_frame")
    driver.find_element(By.NAME, "SearchText").send_keys("e")
    driver.find_element(By.CSS_SELECTOR, "input[type=submit][value=Search]").click()
    wait.until(lambda d: d.find_elements(By.XPATH, "//form[@action='request.htm']"))
    driver.switch_to.default_content()
    camera.desktop("desktop-4-frames-results")

    # The desktop list on its own, as the left frame shows it first.
    driver.get(base + "search2.htm?SearchText=e&Page=1")
    wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "input[type=button][value=Select]"))
    camera.desktop("desktop-5-list", logo=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--standin", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--screenshots", default=None,
                        help="folder for the pages' pictures (default: one that is removed afterwards)")
    args = parser.parse_args()

    if os.geteuid() != 0:
        skip("needs root for a private network namespace")
    if not (os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK)):
        skip("chromium and chromium-driver are not installed")
    try:
        import selenium  # noqa: F401
    except ImportError:
        skip("python3-selenium is not installed")
    ensure_private_network()

    top = tempfile.mkdtemp(prefix="phone-browser-")
    folders = {name: os.path.join(top, name) for name in ("data", "run", "registry", "profile")}
    for folder in folders.values():
        os.makedirs(folder)
    port = free_port()
    write_registry(folders["registry"], port)
    write_song_book(args.standin, folders["data"], top)
    write_history(args.standin, folders["data"], top)
    screenshots = os.path.abspath(args.screenshots) if args.screenshots else os.path.join(top, "screenshots")
    env = dict(os.environ, QUILLMAR_RUN_DIR=folders["run"], QUILLMAR_REGISTRY_DIR=folders["registry"],
               QT_QPA_PLATFORM="offscreen")

    standin = StandIn(args.standin, args.server, folders["data"], env)
    driver = None
    try:
        if not wait_for_server(port, standin):
            sys.exit("the server did not answer on port %d:\n%s" % (port, "\n".join(standin.output)))
        query = urllib.parse.urlencode({"Name": SINGER, "Password": PASSWORD, "Email": "singer@example.com"})
        reply = fetch(port, "/adduser.html?" + query)
        assert "USER ADDED" in reply, reply

        driver = browser(folders["profile"])
        camera = Camera(driver, screenshots)
        drive(driver, port, camera)

        expected = 'name="%s" songnumber=%d title="%s" artist="%s" key=2' % (SINGER, PICKED[0], PICKED[1],
                                                                           PICKED[2])
        line = standin.wait_for_line("REQUEST ", timeout=15)
        assert line is not None, "the stand-in host printed no request:\n" + "\n".join(standin.output)
        assert line.endswith(expected), "%s\nexpected it to end in: %s" % (line, expected)
        print(line)

        look_around(driver, port, camera)
        camera.check()
        print("pictures of the pages in " + screenshots)
    finally:
        if driver is not None:
            driver.quit()
        standin.stop()
        shutil.rmtree(top, ignore_errors=True)
    print("PASS")


if __name__ == "__main__":
    main()
