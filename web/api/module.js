  // Loading the core's module: compiled once, instantiated on the first call.

  // The bytes of the core's WebAssembly module, as base64: put here by the
  // build (embed_module.js).
  const MODULE_TEXT = '@RND_MODULE@';

  let compiled = null; // the compiled module, once asked for or handed: a promise
  let handed = false; // whether it came from useModule
  let module = null; // the module instantiated: a promise
  let runtimeNow = null; // the module that load gives, once made
  // A module's memory grows but never shrinks: one that a large header grew
  // past this is let go once the header is freed, and the next call makes a
  // new one at its first size.
  const MEMORY_KEPT = 64 * 1024 * 1024;

  function moduleBytes() {
    if (typeof Buffer === 'function' && typeof process === 'object') return Buffer.from(MODULE_TEXT, 'base64');
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(MODULE_TEXT);
    const text = atob(MODULE_TEXT);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  function compiledModule() {
    if (compiled === null) {
      const compiling = new Promise((resolve) => resolve(WebAssembly.compile(moduleBytes())));
      // One that failed is compiled again when next asked for.
      compiling.catch(() => {
        if (compiled === compiling) compiled = null;
      });
      compiled = compiling;
      handed = false;
    }
    return compiled;
  }

  function useModule(wasmModule) {
    if (!(wasmModule instanceof WebAssembly.Module)) throw new TypeError('rnd: useModule takes a WebAssembly.Module');
    if (compiled !== null) return;
    compiled = Promise.resolve(wasmModule);
    handed = true;
  }

  // The module instantiated from the compiled one; where a handed module
  // cannot be, from the script's own.
  function instantiated(imports) {
    return compiledModule().then((wasmModule) => WebAssembly.instantiate(wasmModule, imports)).catch((error) => {
      if (!handed) throw error;
      compiled = null;
      return compiledModule().then((wasmModule) => WebAssembly.instantiate(wasmModule, imports));
    });
  }

  function load() {
    if (module === null) {
      module = new Promise((resolve, reject) => {
        createRndModule({
          // Not 0 asks the core to stop.
          rndOutput: (stream, bytes) => output(stream, bytes),
          rndWave: (bytes) => waveOutput(bytes),
          instantiateWasm: (imports, receive) => {
            instantiated(imports).then((instance) => receive(instance), reject);
            return {};
          },
        }).then((runtime) => {
          runtimeNow = runtime;
          resolve(runtime);
        }, reject);
      });
      // A module that could not be made is tried again at the next call.
      module.catch(() => {
        module = null;
      });
    }
    return module;
  }
