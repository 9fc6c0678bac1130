// The phone's file of a session: the samples of its rnd.wav at the rate the
// file is encoded at, as the core writes them (the same level, silences and
// end), encoded by the browser's own audio encoder (WebCodecs) and put into
// its container by Mediabunny. Mediabunny is loaded only when a phone's
// file is first asked about.
const PHONE_RATE = 48000;
// Stereo, the two channels kept apart, at a bit rate well above what keeps
// the beat's two tones (128 kbit/s), constant where the encoder can keep it.
const PHONE_BITRATE = 160000;
// How much of a session is encoded to measure the bit rate the encoder makes.
const MEASURED_SECONDS = 20;
const CODECS = [
  { codec: 'opus', track: 'opus', name: 'Opus', extension: 'opus', type: 'audio/ogg', container: 'ogg' },
  { codec: 'mp4a.40.2', track: 'aac', name: 'AAC', extension: 'm4a', type: 'audio/mp4', container: 'mp4' },
];

const mediabunny = () => import('../vendor/mediabunny.js');

function configOf(codec) {
  const config = { codec: codec.codec, sampleRate: PHONE_RATE, numberOfChannels: 2, bitrate: PHONE_BITRATE };
  return codec.constant ? { ...config, bitrateMode: 'constant' } : config;
}

// The first of CODECS that this browser's AudioEncoder takes, at a constant
// bit rate where it can, or null.
async function codecOf() {
  if (typeof AudioEncoder !== 'function' || typeof AudioData !== 'function') return null;
  for (const choice of CODECS) {
    for (const constant of [true, false]) {
      const codec = { ...choice, constant };
      try {
        const { supported } = await AudioEncoder.isConfigSupported(configOf(codec));
        if (supported) return codec;
      } catch (error) {
        // a codec or a bit rate mode this browser does not know
      }
    }
  }
  return null;
}

// What the phone's file of job ({args, clock}) would be: {codec, bitsPerSecond}
// with the bits a second that this browser's encoder makes of the session's
// first MEASURED_SECONDS, container and all; or {codec: null}.
export async function phoneChoice(api, job) {
  const codec = await codecOf();
  if (codec === null) return { codec: null };
  const measured = await encodePhone({ api, job, codec, written: null, onProgress: () => {},
    seconds: MEASURED_SECONDS });
  const seconds = Math.max(measured.frames, 1) / PHONE_RATE;
  return { codec, bitsPerSecond: Math.round((measured.bytes * 8) / seconds) };
}

// Where the 16-bit samples of a WAV file start: past its RIFF (or RF64)
// header and every chunk before "data". bytes: the file's first block.
function samplesAt(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  for (let at = 12; at + 8 <= bytes.length; at += 8 + view.getUint32(at + 4, true)) {
    if (tag(at) === 'data') return at + 8;
  }
  throw new Error('rnd.wav has no samples where they were looked for');
}

// The phone's file of job with codec into written (fileWriter's), or, with
// written null, into memory: resolves to {blob (null when written), bytes,
// frames}. Where written is {inOrder: true, write(bytes)}, a streamed
// download, the file is written in order, from its start to its end, the
// MP4 of AAC as a fragmented one. It encodes the samples of rnd.wav at
// PHONE_RATE, all of them, or the first seconds; signal stops it.
export async function encodePhone({ api, job, codec, written, signal, onProgress, seconds = Infinity }) {
  const { Output, OggOutputFormat, Mp4OutputFormat, EncodedAudioPacketSource, EncodedPacket, BufferTarget,
    StreamTarget, AppendOnlyStreamTarget } = await mediabunny();
  const { bytes: fileBytes, wave } = await api.wave({ args: job.args, clock: job.clock, sampleRate: PHONE_RATE, signal });
  let count = 0;
  // Mediabunny's writes go on into the file; the file itself is closed, or
  // thrown away, by its owner once the output is whole or given up.
  const inOrder = written !== null && written.inOrder === true;
  let target;
  if (written === null) target = new BufferTarget();
  else if (inOrder) {
    target = new AppendOnlyStreamTarget(new WritableStream({
      write: (bytes) => {
        count += bytes.length;
        return written.write(bytes);
      },
    }));
  } else {
    target = new StreamTarget(new WritableStream({
      write: (piece) => {
        count = Math.max(count, piece.position + piece.data.length);
        return written.write(piece);
      },
    }), { chunked: true });
  }
  const format = codec.container === 'ogg' ? new OggOutputFormat()
    : new Mp4OutputFormat(inOrder ? { fastStart: 'fragmented' } : undefined);
  const output = new Output({ format, target });
  const source = new EncodedAudioPacketSource(codec.track);
  output.addAudioTrack(source);
  await output.start();
  let failure = null;
  let adding = Promise.resolve();
  const encoder = new AudioEncoder({
    output: (chunk, meta) => {
      const packet = EncodedPacket.fromEncodedChunk(chunk);
      adding = adding.then(() => source.add(packet, meta)).catch((error) => { failure = failure || error; });
    },
    error: (error) => { failure = failure || error; },
  });
  const check = () => {
    if (signal !== undefined && signal.aborted) throw signal.reason;
    if (failure !== null) throw failure;
  };
  const reader = wave.getReader();
  const most = seconds * PHONE_RATE;
  let frames = 0;
  let read = 0;
  let start = -1;
  try {
    encoder.configure(configOf(codec));
    while (frames < most) {
      const { value, done } = await reader.read();
      if (done) break;
      read += value.length;
      if (start < 0) start = samplesAt(value);
      const block = value.subarray(start);
      start = 0;
      const count = Math.min(block.length >> 2, most - frames);
      if (count === 0) continue;
      const samples = new Int16Array(block.slice(0, count * 4).buffer);
      const planar = new Float32Array(count * 2);
      for (let i = 0; i < count; ++i) {
        planar[i] = samples[2 * i] / 32768;
        planar[count + i] = samples[2 * i + 1] / 32768;
      }
      const data = new AudioData({ format: 'f32-planar', sampleRate: PHONE_RATE, numberOfFrames: count,
        numberOfChannels: 2, timestamp: Math.round((frames / PHONE_RATE) * 1e6), data: planar });
      encoder.encode(data);
      data.close();
      frames += count;
      // The encoder holds the reading back, and the container's writing the
      // encoder, so that a long session is held only in a few blocks.
      // (Polled: not every browser has the encoder's dequeue event.)
      while (encoder.encodeQueueSize > 1 && failure === null && !(signal && signal.aborted)) {
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
      await adding;
      check();
      onProgress(read / fileBytes);
    }
    await reader.cancel().catch(() => {});
    await encoder.flush();
    await adding;
    check();
    await output.finalize();
  } catch (error) {
    await reader.cancel(error).catch(() => {});
    await output.cancel().catch(() => {});
    throw error;
  } finally {
    if (encoder.state !== 'closed') encoder.close();
  }
  if (written !== null) return { blob: null, bytes: count, frames };
  return { blob: new Blob([target.buffer], { type: codec.type }), bytes: target.buffer.byteLength, frames };
}
