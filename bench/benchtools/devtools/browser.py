"""Headless Chromium driven by Selenium, for what opens report.html in a browser: the page's test
(tests/page_test.py) and bench/report_cost --page. Debian's chromium, chromium-driver and
python3-selenium (tools/install-deps test installs them); Selenium, which is not the standard
library's, is imported only when a browser is asked for."""

import os
import subprocess
import sys

CHROMIUM, DRIVER, DEBIAN_PYTHON = "/usr/bin/chromium", "/usr/bin/chromedriver", "/usr/bin/python3"


def webdriver():
    """Selenium's webdriver module, or None where this Python has no Selenium."""
    try:
        from selenium import webdriver as driver
    except ImportError:
        return None
    return driver


def why_no_browser():
    """Why no browser can be started here, or None where one can."""
    if webdriver() is None:
        return "python3-selenium is not installed (tools/install-deps test)"
    for path, package in ((CHROMIUM, "chromium"), (DRIVER, "chromium-driver")):
        if not os.access(path, os.X_OK):
            return "%s is missing: %s is not installed (tools/install-deps test)" % (path, package)
    return None


def with_selenium():
    """Runs this program again, with the command line it was given, under Debian's own Python
    where Selenium is missing from the one running: Debian's python3-selenium is installed for it
    alone."""
    if webdriver() is None and os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON) \
            and os.access(DEBIAN_PYTHON, os.X_OK):
        if subprocess.run([DEBIAN_PYTHON, "-c", "import selenium"], capture_output=True).returncode == 0:
            # The interpreter's own arguments too (python3 -m benchtools ...); sys.argv alone before 3.10.
            given = sys.orig_argv[1:] if hasattr(sys, "orig_argv") else sys.argv
            os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON] + given)


def start_browser():
    """A headless Chromium that keeps every message of the page's console."""
    driver = webdriver()
    options = driver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--window-size=1400,1000", "--disable-gpu", "--no-first-run",
                     "--disable-extensions", "--disable-dev-shm-usage"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return driver.Chrome(service=driver.ChromeService(DRIVER) if hasattr(driver, "ChromeService")
                         else driver.chrome.service.Service(DRIVER), options=options)
