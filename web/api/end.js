  // What the API gives, and its warming up on a page.

  async function memoryBytes() {
    return (await load()).HEAPU8.length;
  }

  // A default session of a fixed seed, its bytes made as a caller's are.
  async function warmUp() {
    await generate({ args: ['--seed:1766361600'], clock: 0 });
  }

  exports.plan = plan;
  exports.stream = stream;
  exports.generate = generate;
  exports.renderTones = renderTones;
  exports.toneSpan = toneSpan;
  exports.waveSize = waveSize;
  exports.wave = wave;
  exports.memoryBytes = memoryBytes;
  exports.compiledModule = compiledModule;
  exports.useModule = useModule;
  exports.warmUp = warmUp;

  // On a page: compiled at once, beside the page's loading, and warmed up
  // once the page is idle. A failure here is left to the first call, which
  // tries again and says why.
  if (typeof document === 'object' && typeof window === 'object') {
    compiledModule().catch(() => {});
    const idle = typeof requestIdleCallback === 'function' ? (run) => requestIdleCallback(run, { timeout: 1000 })
      : (run) => setTimeout(run, 100);
    const warm = () => idle(() => warmUp().catch(() => {}));
    if (document.readyState === 'complete') warm();
    else window.addEventListener('load', warm, { once: true });
  }
})(typeof module === 'object' && module.exports ? (module.exports = {}) :
  (self.rnd = self.rnd || {}));
