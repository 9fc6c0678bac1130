// The JavaScript API of rnd, its one door to the core compiled to
// WebAssembly: plan, stream and generate for sessions; renderTones and
// toneSpan for the tone track; waveSize, wave and waveSamples for rnd.wav. The build
// bundles these modules with the core into one ES module, rnd-api.js, for
// a page, a worker and Node.js alike. docs/web.md says what each call takes
// and gives.
import { load, compiledModule, useModule, coreBuild, chooseBuild } from './module.js';
import { plan, stream, generate } from './session.js';
import { renderTones, toneSpan } from './tones.js';
import { waveSize, wave, waveSamples } from './wave.js';

// The bytes of the module's memory as it stands: for tests and benches.
export async function memoryBytes() {
  return (await load()).HEAPU8.length;
}

// A default session of a fixed seed, its bytes made as a caller's are, so
// that the first real run is not the module's first.
export async function warmUp() {
  await generate({ args: ['--seed:1766361600'], clock: 0 });
}

export {
  plan, stream, generate, renderTones, toneSpan, waveSize, wave, waveSamples, compiledModule, useModule,
  coreBuild, chooseBuild,
};
