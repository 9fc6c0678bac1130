// WebKit for the page's tests: Debian's WebKitWebDriver driving its
// MiniBrowser (selenium-webdriver from web/package.json), with a page object
// that offers the part of puppeteer's Page that the tests use, so that one
// test body runs in every engine. Run it under a display (xvfb-run).
//
// What classic WebDriver cannot do is said here, and the tests skip it by
// name: no script runs before the page's own (evaluateOnNewDocument runs its
// script once the page has loaded, which is enough for what the page makes
// only when asked, an audio context, say); no network switch; no view of the
// requests (the page's resource timing stands in for it); no console (what
// the page logs as it loads comes from MiniBrowser's own output, in
// webkitConsole below).
'use strict';
const fs = require('fs');
const net = require('net');
const path = require('path');
const { spawn } = require('child_process');
const { Builder, By, Key } = require('selenium-webdriver');

const DRIVER = process.env.RND_WEBKIT_DRIVER || '/usr/bin/WebKitWebDriver';
// Debian's, where webkit2gtk-driver puts it on amd64.
const MINIBROWSER = process.env.RND_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

const freePort = () => new Promise((resolve) => {
  const server = net.createServer().listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
});

// puppeteer's key names, as WebDriver spells them.
const KEYS = { Backspace: Key.BACK_SPACE, ArrowRight: Key.ARROW_RIGHT, ArrowLeft: Key.ARROW_LEFT,
  ArrowUp: Key.ARROW_UP, ArrowDown: Key.ARROW_DOWN, PageUp: Key.PAGE_UP, PageDown: Key.PAGE_DOWN,
  Enter: Key.ENTER, Tab: Key.TAB, Control: Key.CONTROL, Escape: Key.ESCAPE };
const keyOf = (name) => KEYS[name] || name;

// A function and its arguments, or a script's text (whose return statement,
// if any, gives its value), as a script that WebDriver runs, and whose
// value (a promise's too) comes back as {value} or {error}.
function scriptOf(fn, args) {
  const body = typeof fn === 'function' ? `(${fn})(...${JSON.stringify(args)})` : `(() => { ${fn}
})()`;
  return `const done = arguments[arguments.length - 1];
    Promise.resolve().then(() => ${body}).then((value) => done({ value: value === undefined ? null : value }),
      (error) => done({ error: String(error && error.stack || error) }));`;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class WebKitPage {
  constructor(browser, handle) {
    this.browser = browser;
    this.driver = browser.driver;
    this.handle = handle;
    this.onLoad = []; // [fn, args], run after each load
    this.closed = false;
    this.keyboard = {
      press: async (key) => { await this.use(); await this.driver.actions().sendKeys(keyOf(key)).perform(); },
      down: async (key) => { await this.use(); await this.driver.actions().keyDown(keyOf(key)).perform(); },
      up: async (key) => { await this.use(); await this.driver.actions().keyUp(keyOf(key)).perform(); },
      type: async (text) => { await this.use(); await this.driver.actions().sendKeys(text).perform(); },
    };
    const at = (x, y) => ({ x: Math.round(x), y: Math.round(y), origin: 'viewport' });
    this.mouse = {
      click: async (x, y) => { await this.use(); await this.driver.actions().move(at(x, y)).press().release().perform(); },
      move: async (x, y) => { await this.use(); await this.driver.actions().move({ ...at(x, y), duration: 50 }).perform(); },
      down: async () => { await this.use(); await this.driver.actions().press().perform(); },
      up: async () => { await this.use(); await this.driver.actions().release().perform(); },
    };
  }

  // WebDriver talks to one window at a time: this page's, before each command.
  async use() {
    if (this.browser.current !== this.handle) {
      await this.driver.switchTo().window(this.handle);
      this.browser.current = this.handle;
    }
  }

  async evaluate(fn, ...args) {
    await this.use();
    let answer;
    for (let attempt = 1; ; ++attempt) {
      try {
        answer = await this.driver.executeAsyncScript(scriptOf(fn, args));
        break;
      } catch (error) {
        // WebKitWebDriver now and then cannot read back the value of a
        // script that ran while the page was busy: asked again, it can.
        if (attempt >= 3 || !/Could not parse script result/.test(error.message)) throw error;
      }
    }
    if (answer && answer.error !== undefined) throw new Error(`in the page: ${answer.error}`);
    return answer ? answer.value : null;
  }

  $eval(selector, fn, ...args) {
    return this.evaluate(`return (${fn})(document.querySelector(${JSON.stringify(selector)}), ...${JSON.stringify(args)});`);
  }

  $$eval(selector, fn, ...args) {
    return this.evaluate(`return (${fn})(Array.from(document.querySelectorAll(${JSON.stringify(selector)})), ...${JSON.stringify(args)});`);
  }

  async $(selector) {
    await this.use();
    const element = await this.driver.findElement(By.css(selector));
    return {
      uploadFile: (file) => element.sendKeys(path.resolve(file)),
      screenshot: async ({ path: file }) => fs.writeFileSync(file, Buffer.from(await element.takeScreenshot(), 'base64')),
    };
  }

  async click(selector) {
    await this.use();
    await this.driver.findElement(By.css(selector)).click();
  }

  async type(selector, text) {
    await this.use();
    await this.driver.findElement(By.css(selector)).sendKeys(text);
  }

  focus(selector) {
    return this.$eval(selector, (element) => element.focus());
  }

  async waitForFunction(fn, options = {}, ...args) {
    const timeout = options.timeout === undefined ? 30000 : options.timeout;
    const until = Date.now() + timeout;
    for (;;) {
      if (await this.evaluate(fn, ...args)) return;
      if (Date.now() > until) throw new Error(`waited ${timeout} ms for ${String(fn).slice(0, 80)}`);
      await sleep(typeof options.polling === 'number' ? options.polling : 50);
    }
  }

  // As puppeteer's: with visible, until the element has a box and is not hidden.
  waitForSelector(selector, options = {}) {
    return this.waitForFunction((s, visible) => {
      const found = document.querySelector(s);
      return found !== null && (!visible || (found.getClientRects().length > 0 &&
        getComputedStyle(found).visibility !== 'hidden'));
    }, options, selector, options.visible === true);
  }

  // The script runs after each load of this page, not before its own.
  async evaluateOnNewDocument(fn, ...args) {
    this.onLoad.push([fn, args]);
  }

  async loaded() {
    await this.waitForFunction(() => document.readyState === 'complete', { timeout: 30000 });
    await this.evaluate(() => {
      self.rndSeen = self.rndSeen || { errors: [], violations: [] };
      self.addEventListener('error', (event) => self.rndSeen.errors.push(event.message));
      self.addEventListener('unhandledrejection', (event) => self.rndSeen.errors.push(String(event.reason)));
      document.addEventListener('securitypolicyviolation', (event) =>
        self.rndSeen.violations.push(`${event.violatedDirective} refused ${event.blockedURI}`));
    });
    for (const [fn, args] of this.onLoad) await this.evaluate(fn, ...args);
  }

  async goto(url) {
    await this.use();
    await this.driver.get(url);
    await this.loaded();
  }

  async reload() {
    await this.use();
    await this.driver.navigate().refresh();
    await this.loaded();
  }

  // Waits for the page to be replaced by a new load (one the page starts itself).
  async waitForNavigation({ timeout = 30000 } = {}) {
    await this.evaluate(() => { self.rndOldDocument = true; });
    await this.waitForFunction(() => self.rndOldDocument !== true && document.readyState === 'complete', { timeout });
    await this.loaded();
  }

  // The window's inner size, as near as MiniBrowser lets it be: its window
  // is never narrower than 447 CSS pixels.
  async setViewport({ width, height }) {
    await this.use();
    const window = this.driver.manage().window();
    await window.setRect({ width, height });
    const inner = await this.evaluate(() => [innerWidth, innerHeight]);
    const rect = await window.getRect();
    await window.setRect({ width: width + (rect.width - inner[0]), height: height + (rect.height - inner[1]) });
  }

  async screenshot({ path: file }) {
    await this.use();
    fs.writeFileSync(file, Buffer.from(await this.driver.takeScreenshot(), 'base64'));
  }

  // What the page has seen since it loaded: script errors, CSP violations
  // and the addresses it asked for.
  async seen() {
    if (this.closed) return { errors: [], violations: [], requests: [] };
    return this.evaluate(() => ({ ...(self.rndSeen || { errors: [], violations: [] }),
      requests: performance.getEntriesByType('resource').map((entry) => entry.name) }));
  }

  // The last window is kept, blank, for the next page: closing it would
  // end the WebDriver session.
  async close() {
    if (this.closed) return;
    await this.browser.collect(this);
    this.closed = true;
    this.browser.pages = this.browser.pages.filter((page) => page !== this);
    await this.use();
    if ((await this.driver.getAllWindowHandles()).length === 1) {
      await this.driver.get('about:blank');
      this.browser.spare = this.handle;
      return;
    }
    await this.driver.close();
    this.browser.current = null;
    const left = await this.driver.getAllWindowHandles();
    await this.driver.switchTo().window(left[0]);
    this.browser.current = left[0];
  }
}

class WebKitBrowser {
  // options: {dark} for the dark scheme, {downloads} the folder a download
  // goes to, {home} a folder of this browser's own for its home.
  static async launch({ dark = false, downloads, home }) {
    const port = await freePort();
    // MiniBrowser keeps its downloads in the XDG download folder of its home.
    fs.mkdirSync(path.join(home, '.config'), { recursive: true });
    fs.writeFileSync(path.join(home, '.config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
    const driverProcess = spawn(DRIVER, [`--port=${port}`, '--host=127.0.0.1'],
      { stdio: ['ignore', 'ignore', 'ignore'], env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') } });
    // Ended with this process, however it ends: a test that fails on its way
    // leaves no driver (nor MiniBrowser) behind.
    process.on('exit', () => driverProcess.kill());
    const args = ['--automation'];
    if (dark) args.push('--dark-mode');
    let driver = null;
    for (let attempt = 0; driver === null; ++attempt) {
      try {
        driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities({
          browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { binary: MINIBROWSER, args },
        }).build();
      } catch (error) {
        if (attempt > 50) throw error; // the driver is not listening yet
        await sleep(100);
      }
    }
    return new WebKitBrowser(driver, driverProcess);
  }

  constructor(driver, driverProcess) {
    this.driver = driver;
    this.driverProcess = driverProcess;
    this.current = null;
    this.pages = [];
    this.used = false;
    this.spare = null; // a window left blank by a closed page
    this.seen = { errors: [], violations: [], requests: [] };
  }

  async newPage() {
    if (!this.used) {
      this.used = true; // the window the session opened with
      this.current = await this.driver.getWindowHandle();
    } else if (this.spare) {
      await this.driver.switchTo().window(this.spare);
      this.current = this.spare;
      this.spare = null;
    } else {
      await this.driver.switchTo().newWindow('window');
      this.current = await this.driver.getWindowHandle();
    }
    const page = new WebKitPage(this, this.current);
    this.pages.push(page);
    return page;
  }

  async collect(page) {
    const seen = await page.seen().catch(() => ({ errors: [], violations: [], requests: [] }));
    for (const kind of ['errors', 'violations', 'requests']) this.seen[kind].push(...seen[kind]);
  }

  // Everything seen on every page, those still open and those closed.
  async everything() {
    for (const page of this.pages) await this.collect(page);
    return this.seen;
  }

  get pid() {
    return this.driverProcess.pid;
  }

  async close() {
    try {
      await this.driver.quit();
    } finally {
      this.driverProcess.kill();
    }
  }
}

// What MiniBrowser itself writes on its console while it opens url (no
// WebDriver: its automation window does not write the console): the lines
// of the page's console and its security messages, up to the page's load.
// Resolves to {loaded, lines}; loaded is false when it did not load within
// limitSeconds. Asynchronous, so that a server in this process can answer.
function webkitConsole(url, limitSeconds = 60) {
  return new Promise((resolve, reject) => {
    const browser = spawn('timeout', [String(limitSeconds), MINIBROWSER, '--enable-write-console-messages-to-stdout=true',
      '--exit-after-load', url], { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    const take = (data) => { if (output.length < 1 << 20) output += data.toString(); };
    browser.stdout.on('data', take);
    browser.stderr.on('data', take);
    browser.on('error', reject);
    browser.on('close', (status) => resolve({ loaded: status === 0,
      lines: output.split('\n').filter((line) => /CONSOLE/.test(line)) }));
  });
}

module.exports = { WebKitBrowser, webkitConsole };
