// The page: reads the controls, asks the engine (the engine rooms' own
// code in WebAssembly) and shows its answers. No rule of branches lives here.
'use strict';

// The engine's calls over a loaded module. Used by the page and, as text,
// by the image worker, so it refers to nothing outside itself.
//
// Options are an object ({ isa: 'thumb', arch: 'armv7', check: true, ... });
// a key left out, or false or '', is not given. Answers are
// { status, output, messages }: status and output as brantix-cli's exit
// status and standard output, each message { severity, line, words, text }
// with text as the page shows it ("error: line 2: ...").
function engineCalls(M) {
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  const put = (text) => {
    const bytes = encoder.encode(text);
    const at = M._malloc(bytes.length + 1);
    M.HEAPU8.set(bytes, at);
    M.HEAPU8[at + bytes.length] = 0;
    return { at, size: bytes.length };
  };
  const readZ = (at) => {
    const heap = M.HEAPU8;
    let end = at;
    while (heap[end] !== 0) ++end;
    return decoder.decode(heap.subarray(at, end));
  };
  // Strings in, the engine's text out; what was put is freed again.
  const call = (fn, texts, numbers) => {
    const put1 = texts.map(put);
    try {
      return fn(...put1.map((p) => p.at), ...(numbers || []));
    } finally {
      put1.forEach((p) => M._free(p.at));
    }
  };
  const clean = (text) => String(text).replace(/\0/g, '');
  const packOptions = (options) => Object.entries(options || {})
    .filter(([, value]) => value !== undefined && value !== null && value !== false && value !== '')
    .map(([key, value]) => `${clean(key)}\0${value === true ? '1' : clean(value)}`)
    .join('\0');
  const packWords = (words) => (words || []).map(clean).join('\0');
  const toAnswer = (json) => {
    const answer = JSON.parse(json);
    answer.messages = answer.messages.map((m) => ({
      severity: m.severity,
      line: m.line,
      words: m.text,
      text: `${m.severity}: ${m.line ? `line ${m.line}: ` : ''}${m.text}`,
    }));
    return answer;
  };
  // fn(options, optionsSize, text, textSize): the JSON answer.
  const ask = (fn, options, text) => {
    const packed = put(packOptions(options));
    const input = put(text || '');
    try {
      return toAnswer(readZ(fn(packed.at, packed.size, input.at, input.size)));
    } finally {
      M._free(packed.at);
      M._free(input.at);
    }
  };
  let progress = null;
  M.onProgress = (done, total, phase) => { if (progress) progress(done, total, phase); };
  return {
    // ORIGIN DESTINATION [MNEMONIC [OPERANDS]], a word each.
    encode: (options, words) => ask(M._bx_encode, options, packWords(words)),
    // ORIGIN OPCODE..., a word each.
    decode: (options, words) => ask(M._bx_decode, options, packWords(words)),
    // Lines in the batch's syntax: an answer line for each.
    batch: (options, text) => ask(M._bx_batch, options, text),
    // The chosen file, copied into the engine once.
    setImage(bytes) {
      const view = new Uint8Array(bytes);
      const at = M._bx_image_buffer(view.length);
      M.HEAPU8.set(view, at);
    },
    // Options: base, slice, overlay, arm7. "!" and the reason when unreadable.
    imageSummary(options) {
      const packed = put(packOptions(options));
      try {
        return readZ(M._bx_image_summary(packed.at, packed.size));
      } finally {
        M._free(packed.at);
      }
    },
    // Options: name (the file's, for messages), isa, arch, base, slice,
    // overlay, arm7, calls, count, throughVeneers. onProgress(done, total)
    // is called between stretches of the search.
    find(options, destinations, onProgress) {
      progress = onProgress || null;
      try {
        return ask(M._bx_find, { ...options, progress: Boolean(onProgress) }, packWords(destinations));
      } finally {
        progress = null;
      }
    },
    // Options as find's, and format ('', ips, ips32, pchtxt) and output (the
    // written file's name, for messages). The answer's file: the patched
    // file or patch file, when every line passed.
    // onProgress(done, total, phase): the lines' text checked so far, then,
    // in phase 'writing', the patched image's bytes written.
    patch(options, lines, onProgress) {
      progress = onProgress || null;
      let answer;
      try {
        answer = ask(M._bx_patch, { ...options, progress: Boolean(onProgress) }, lines);
      } finally {
        progress = null;
      }
      const size = M._bx_output_size();
      answer.file = answer.status === 0 && size ? M.HEAPU8.slice(M._bx_output(), M._bx_output() + size) : null;
      // The name a loader looks the file up by ('' when any name will do).
      answer.fileName = answer.file ? readZ(M._bx_output_name()) : '';
      return answer;
    },
    filterHexEntry(text, caret) {
      const filtered = readZ(call(M._bx_filter_hex_entry, [clean(text)], [caret]));
      return { text: filtered, caret: M._bx_caret() };
    },
    offsetText: (origin, destination) =>
      readZ(call(M._bx_offset_text, [origin, destination])),
    opcodeText: (offset, index, origin, destination) =>
      readZ(call((o, a, b, i) => M._bx_opcode_text(o, i, a, b), [offset, origin, destination], [index])),
    mnemonicList: () => readZ(M._bx_mnemonic_list()).split('\n').filter(Boolean),
    formNames: (isa) => readZ(call(M._bx_form_names, [isa])).split('\n').filter(Boolean),
    reach: (isa, arch, form, origin) => readZ(call(M._bx_reach, [isa, arch, clean(form), clean(origin)])),
  };
}

// The image worker: one engine of its own, fed the chosen file once and
// asked to find or patch in it. Runs as text in a worker made from a blob.
// Messages: image { name, bytes }, summary { options }, find { options,
// destinations }, patch { options, lines }; each answered by done, find's
// also by progress { done, total } while it searches.
function imageWorkerMain() {
  let engine = null;
  const ready = new Promise((resolve) => {
    self.onmessage = (event) => {
      const message = event.data;
      if (message.type === 'init') {
        BrantixImageEngine({
          instantiateWasm(imports, done) {
            WebAssembly.instantiate(message.module, imports).then((instance) => done(instance, message.module));
            return {};
          },
          print() {},
          printErr() {},
        }).then((M) => {
          engine = engineCalls(M);
          resolve();
        });
        return;
      }
      ready.then(() => handle(message));
    };
  });
  function handle(message) {
    const { id } = message;
    if (message.type === 'image') {
      engine.setImage(message.bytes);
      self.postMessage({ id, type: 'done' });
    } else if (message.type === 'summary') {
      self.postMessage({ id, type: 'done', summary: engine.imageSummary(message.options) });
    } else if (message.type === 'find') {
      const result = engine.find(message.options, message.destinations,
        (done, total) => self.postMessage({ id, type: 'progress', done, total }));
      self.postMessage({ id, type: 'done', result });
    } else if (message.type === 'patch') {
      const result = engine.patch(message.options, message.lines,
        (done, total, phase) => self.postMessage({ id, type: 'progress', done, total, phase }));
      const transfer = result.file ? [result.file.buffer] : [];
      self.postMessage({ id, type: 'done', result }, transfer);
    }
  }
}

(function page() {
  const $ = (id) => document.getElementById(id);
  const el = {
    status: $('engine-status'),
    isa: $('isa'), arch: $('arch'), origin: $('origin'), destination: $('destination'),
    mnemonic: $('mnemonic'), form: $('form'), formNames: $('form-names'), operands: $('operands'),
    operandsLabel: $('operands-label'), offset: $('offset'), opcode: $('opcode'), reach: $('reach'),
    messages: $('messages'), announce: $('announce'), link: $('link'),
    decodeOrigin: $('decode-origin'), decodeOpcode: $('decode-opcode'), decodeResult: $('decode-result'),
    decodeMessages: $('decode-messages'),
    batchLines: $('batch-lines'), batchAnswers: $('batch-answers'), batchMessages: $('batch-messages'),
    image: $('image'), dropZone: $('drop-zone'), imageInfo: $('image-info'), base: $('base'),
    imageIsa: $('image-isa'), imageArch: $('image-arch'), destinations: $('destinations'),
    slice: $('image-slice'), part: $('image-part'),
    findCalls: $('find-calls'), findCount: $('find-count'), findVeneers: $('find-veneers'),
    find: $('find'), hits: $('find-hits'), patchLines: $('patch-lines'), patchOutput: $('patch-output'),
    patch: $('patch'), patchReport: $('patch-report'), download: $('patch-download'),
    summary: $('image-summary'), progress: $('progress'), cancel: $('cancel'), imageMessages: $('image-messages'), imageStatus: $('image-status'),
  };
  const DEFAULT_ARCH = { arm: 'armv7', thumb: 'armv7', a64: 'armv8' };
  const WINDOW_DEFAULT_ENTRY = 14; // "B", as the window opens
  // Larger files are refused before they are read: the page holds the image,
  // the engine's copy and the patched one in memory at once.
  const MAX_IMAGE_BYTES = 512 * 1024 * 1024;

  let engine = null;
  let wasmModule = null;

  // The engine words its messages for brantix-cli's options; the page says
  // its own controls instead, or what it cannot do.
  const PAGE_WORDS = [
    [/; see --help$/, ''],
    [/ \(--lenient drops it as the window does\)/, ''],
    [/ in a form of --format \(/, ' in one of these forms ('],
    [/; --cave RANGE gives a veneer room$/,
      '; a veneer would reach it, and the page places none (brantix-cli\'s --cave does)'],
    [/, so give --build-id HEX$/,
      ', and the page cannot give one: write an IPS32 patch instead (brantix-cli\'s --build-id names one)'],
    [/patched through a patch file, --format ips32 or pchtxt, not written itself$/,
      'patched through a patch file, not written itself: under Write, choose an IPS32 or a pchtxt patch'],
    [/(?<!")--base\b/g, 'Base'], // not where a typed word is quoted
    [/not --isa (\S+)/, 'not $1, the Image instruction set chosen'],
    [/; give --isa$/, '; choose the Image instruction set'],
    [/; choose one with --slice$/, '; choose one under Slice'],
    [/: choose the part with --overlay ID or --arm7$/, ': choose it under DS part'],
    [/no patch lines on standard input$/, 'no patch lines: type them under Patch lines'],
    [/find needs a DESTINATION after IMAGE$/, 'Find needs a destination: type one under Destinations'],
  ];
  const pageWords = (text) => PAGE_WORDS.reduce((words, [from, to]) => words.replace(from, to), text);

  function showMessages(list, messages) {
    list.replaceChildren(...messages.map((m) => {
      const item = document.createElement('li');
      item.className = m.severity;
      item.textContent = pageWords(m.text);
      return item;
    }));
  }

  // The module's bytes: fetched over http(s); from file://, where Chromium
  // fetches nothing, from the script the build writes beside the .wasm.
  async function wasmBytes() {
    if (location.protocol !== 'file:') {
      // index.html asks for it as it starts.
      const asked = self.brantixWasmFetch || fetch('brantix-engine.wasm');
      delete self.brantixWasmFetch;
      const response = await asked;
      if (!response.ok) throw new Error(`brantix-engine.wasm: ${response.status}`);
      return response.arrayBuffer();
    }
    // index.html asks for the script as it starts; it may be there already.
    if (self.brantixWasmBase64 === undefined) {
      await new Promise((resolve, reject) => {
        let script = document.getElementById('wasm-bytes');
        if (!script) {
          script = document.createElement('script');
          script.src = 'brantix-wasm.js';
          document.head.append(script);
        }
        const failed = () => reject(new Error('brantix-wasm.js could not be loaded'));
        if (script.dataset.failed) failed();
        script.addEventListener('load', resolve, { once: true });
        script.addEventListener('error', failed, { once: true });
      });
    }
    const bytes = base64Bytes(self.brantixWasmBase64);
    delete self.brantixWasmBase64;
    return bytes;
  }

  function base64Bytes(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // Emscripten's loader is the next deferred script: there by the time the
  // document's content is loaded, while the module's bytes load meanwhile.
  const loaderThere = new Promise((resolve) => {
    if (typeof BrantixEngine !== 'undefined') resolve();
    else document.addEventListener('DOMContentLoaded', resolve, { once: true });
  });

  async function loadEngine() {
    const compiled = wasmBytes().then((bytes) => WebAssembly.compile(bytes));
    await loaderThere;
    wasmModule = await compiled;
    const M = await BrantixEngine({
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(wasmModule, imports).then((instance) => done(instance, wasmModule));
        return {};
      },
      print() {},
      printErr() {},
    });
    return engineCalls(M);
  }

  // ---- The calculator -------------------------------------------------

  const isaOf = () => el.isa.value;
  const archOf = () => el.arch.value;
  const windowMode = () => isaOf() === 'arm';

  // The mnemonic and operands as brantix-cli takes them.
  function formWords() {
    if (windowMode()) return [el.mnemonic.options[el.mnemonic.selectedIndex]?.text || 'B'];
    const words = `${el.form.value} ${el.operands.value}`.trim().split(/\s+/).filter(Boolean);
    return words;
  }

  function setMnemonicControls() {
    const arm = windowMode();
    el.mnemonic.hidden = !arm;
    el.form.hidden = arm;
    el.operands.hidden = arm;
    el.operandsLabel.hidden = arm;
    $('mnemonic-label').htmlFor = arm ? 'mnemonic' : 'form';
    if (!arm) {
      el.formNames.replaceChildren(...engine.formNames(isaOf()).map((name) => {
        const option = document.createElement('option');
        option.value = name;
        return option;
      }));
      if (!el.form.value) el.form.value = 'B';
    }
  }

  // The window's entry rule on the field that changed: upper case as its
  // fields make it, then only hex digits, the caret moved back by as many.
  function applyHexEntry(field) {
    const upper = field.value.toUpperCase();
    const caret = field.selectionStart ?? upper.length;
    const entry = engine.filterHexEntry(upper, caret);
    if (entry.text !== field.value) {
      field.value = entry.text;
      const at = Math.max(0, entry.caret);
      field.setSelectionRange(at, at);
    }
  }

  function showReach() {
    const words = formWords();
    const origin = el.origin.value;
    const answer = words.length && origin ? engine.reach(isaOf(), archOf(), words.join(' '), origin) : '!';
    if (answer.startsWith('!')) {
      el.reach.textContent = '';
      return;
    }
    const [first, last, multiple] = answer.split(' ');
    const top = isaOf() === 'a64' ? 'FFFFFFFFFFFFFFFF' : 'FFFFFFFF';
    const wraps = BigInt(`0x${first}`) > BigInt(`0x${last}`);
    const range = wraps ? `${first} to ${top} and 0 to ${last}` : `${first} to ${last}`;
    el.reach.textContent = `Reach: ${range}, a multiple of ${multiple}`;
  }

  // The window's fields from its own rules, and what brantix-cli --check says
  // of the same branch; for Thumb and AArch64, brantix-cli's exact answer.
  function showAnswer(result, messages) {
    el.offset.value = result.offset;
    el.opcode.value = result.opcode;
    showMessages(el.messages, messages);
    const error = messages.find((m) => m.severity === 'error');
    el.announce.textContent = error ? error.text
      : result.opcode ? `Offset ${result.offset}, opcode ${result.opcode}` : '';
  }

  // As brantix-cli --check answers, and with --lenient in the window's set.
  const calculatorOptions = () => ({ isa: isaOf(), arch: archOf(), check: true, lenient: windowMode() });

  function cliAnswer() {
    const origin = el.origin.value;
    const destination = el.destination.value;
    if (!origin || !destination) return null;
    const words = formWords();
    if (!words.length) return null;
    return engine.encode(calculatorOptions(), [origin, destination, ...words]);
  }

  // After a change of an address field, or of the set, core or form.
  function recompute() {
    showReach();
    if (windowMode()) {
      const origin = el.origin.value;
      const destination = el.destination.value;
      const offset = engine.offsetText(origin, destination);
      const opcode = engine.opcodeText(offset, el.mnemonic.selectedIndex, origin, destination);
      const answer = cliAnswer();
      const messages = answer ? answer.messages : [];
      if (answer && answer.status !== 0) showAnswer({ offset: '', opcode: '' }, messages);
      else showAnswer({ offset, opcode }, messages);
    } else {
      const answer = cliAnswer();
      if (!answer) {
        showAnswer({ offset: '', opcode: '' }, []);
      } else if (answer.status !== 0) {
        showAnswer({ offset: '', opcode: '' }, answer.messages);
      } else {
        const [offset, opcode] = answer.output.trim().split(' ');
        showAnswer({ offset, opcode }, answer.messages);
      }
    }
    writeFragment();
  }

  // The window's mnemonic choice: only the opcode, from what the offset
  // field holds now, then the focus on the opcode with its text selected.
  function mnemonicChosen() {
    showReach();
    const origin = el.origin.value;
    const destination = el.destination.value;
    const opcode = engine.opcodeText(el.offset.value, el.mnemonic.selectedIndex, origin, destination);
    const answer = cliAnswer();
    const messages = answer ? answer.messages : [];
    if (answer && answer.status !== 0) showAnswer({ offset: '', opcode: '' }, messages);
    else showAnswer({ offset: el.offset.value, opcode }, messages);
    writeFragment();
    el.opcode.focus();
    el.opcode.select();
  }

  // ---- The link -------------------------------------------------------

  let applyingFragment = false;

  function writeFragment() {
    if (applyingFragment) return;
    const params = new URLSearchParams();
    params.set('isa', isaOf());
    if (archOf() !== DEFAULT_ARCH[isaOf()]) params.set('arch', archOf());
    if (el.origin.value) params.set('origin', el.origin.value);
    if (el.destination.value) params.set('dest', el.destination.value);
    params.set('m', formWords().join(' '));
    const fragment = `#${params.toString().replace(/\+/g, '%20')}`;
    el.link.href = fragment;
    if (location.hash !== fragment) history.replaceState(null, '', fragment);
  }

  function readFragment() {
    const params = new URLSearchParams(location.hash.slice(1));
    applyingFragment = true;
    try {
      const isa = (params.get('isa') || '').toLowerCase();
      if (['arm', 'thumb', 'a64'].includes(isa)) el.isa.value = isa;
      const arch = (params.get('arch') || '').toLowerCase();
      el.arch.value = ['armv4t', 'armv5', 'armv7', 'armv8'].includes(arch) ? arch : DEFAULT_ARCH[isaOf()];
      setMnemonicControls();
      for (const [key, field] of [['origin', el.origin], ['dest', el.destination]]) {
        field.value = params.get(key) || '';
        field.setSelectionRange(field.value.length, field.value.length);
        applyHexEntry(field);
      }
      const m = (params.get('m') || '').trim().split(/\s+/).filter(Boolean);
      if (windowMode()) {
        const wanted = (m[0] || 'B').toUpperCase();
        const index = [...el.mnemonic.options].findIndex((o) => o.text === wanted);
        el.mnemonic.selectedIndex = index >= 0 ? index : WINDOW_DEFAULT_ENTRY;
      } else if (m.length) {
        el.form.value = m[0];
        el.operands.value = m.slice(1).join(' ');
      }
    } finally {
      applyingFragment = false;
    }
    const hasAddress = el.origin.value || el.destination.value;
    if (hasAddress || !windowMode()) recompute();
    else {
      showReach();
      writeFragment();
    }
  }

  // ---- Decode and batch -----------------------------------------------

  function decode() {
    const origin = el.decodeOrigin.value.trim();
    const opcode = el.decodeOpcode.value.trim();
    if (!origin || !opcode) {
      el.decodeResult.value = '';
      showMessages(el.decodeMessages, []);
      return;
    }
    const answer = engine.decode({ isa: isaOf(), arch: archOf() }, [origin, ...opcode.split(/\s+/)]);
    el.decodeResult.value = answer.status === 0 ? answer.output.trim() : '';
    showMessages(el.decodeMessages, answer.messages);
  }

  function batch() {
    const text = el.batchLines.value;
    if (!text) {
      el.batchAnswers.textContent = '';
      showMessages(el.batchMessages, []);
      return;
    }
    const answer = engine.batch({ isa: isaOf(), arch: archOf() }, text);
    el.batchAnswers.textContent = answer.output;
    showMessages(el.batchMessages, answer.messages);
  }

  // ---- Copying --------------------------------------------------------

  async function copyText(button, text) {
    try {
      await navigator.clipboard.writeText(text);
    } catch (e) {
      const area = document.createElement('textarea');
      area.value = text;
      document.body.append(area);
      area.select();
      document.execCommand('copy');
      area.remove();
    }
    const label = button.dataset.label || button.textContent;
    button.dataset.label = label;
    button.textContent = 'Copied';
    button.setAttribute('aria-label', `${label}: copied`);
    setTimeout(() => {
      button.textContent = label;
      button.removeAttribute('aria-label');
    }, 1500);
  }

  document.addEventListener('click', (event) => {
    const button = event.target.closest('button.copy');
    if (!button) return;
    const source = $(button.dataset.copy);
    const text = button.dataset.text ?? (source ? (source.value ?? source.textContent) : '');
    copyText(button, text);
  });

  // ---- Images: find and patch, in a worker ----------------------------

  let worker = null;
  let workerFile = null; // the file the worker holds
  let chosenFile = null;
  let nextId = 1;
  const pending = new Map();

  function workerSource() {
    // The image engine's loader and this page's calls, as the worker's own script.
    return `'use strict';\nvar _scriptDir;\nvar BrantixImageEngine = ${BrantixImageEngine.toString()};\n`
      + `${engineCalls.toString()}\n(${imageWorkerMain.toString()})();\n`;
  }

  const loadScript = (src) => new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = src;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`${src} could not be loaded`));
    document.head.append(script);
  });

  // The image worker's module (find and patch), compiled once, on the
  // first use of an image: the page itself loads only the core's.
  let imageModule = null;
  let workerStarting = null;
  async function imageEngineModule() {
    if (!imageModule) {
      imageModule = (async () => {
        const loader = typeof BrantixImageEngine === 'undefined' ? loadScript('brantix-image-engine.js') : null;
        let bytes;
        if (location.protocol !== 'file:') {
          const response = await fetch('brantix-image-engine.wasm');
          if (!response.ok) throw new Error(`brantix-image-engine.wasm: ${response.status}`);
          bytes = await response.arrayBuffer();
        } else {
          await loadScript('brantix-image-wasm.js');
          bytes = base64Bytes(self.brantixImageWasmBase64);
          delete self.brantixImageWasmBase64;
        }
        const compiled = await WebAssembly.compile(bytes);
        await loader;
        return compiled;
      })();
      imageModule.catch(() => { imageModule = null; });
    }
    return imageModule;
  }

  async function startWorker() {
    const module = await imageEngineModule();
    const url = URL.createObjectURL(new Blob([workerSource()], { type: 'text/javascript' }));
    worker = new Worker(url);
    URL.revokeObjectURL(url);
    worker.onmessage = (event) => {
      const asked = pending.get(event.data.id);
      if (event.data.type === 'progress') {
        if (asked && asked.onProgress) asked.onProgress(event.data.done, event.data.total, event.data.phase);
        return;
      }
      pending.delete(event.data.id);
      if (asked) asked.resolve(event.data);
    };
    worker.postMessage({ type: 'init', module });
    workerFile = null;
  }

  // A message to the worker; its done reply resolves the promise, its
  // progress replies (find) go to onProgress(done, total).
  function ask(message, transfer, onProgress) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject, onProgress });
      worker.postMessage({ ...message, id }, transfer || []);
    });
  }

  // The bar shows the share done; the status line, which screen readers
  // announce, says it only at each quarter.
  let busyWhat = '';
  let busyPhase;
  let announcedQuarter = 0;
  function showProgress(done, total, phase) {
    if (busyCount === 0 || !(total > 0)) return;
    if (phase === 'writing' && busyPhase !== phase) {
      busyPhase = phase;
      busyWhat = `Writing the patched ${chosenFile ? chosenFile.name : 'image'}…`;
      announcedQuarter = 0;
      el.imageStatus.textContent = busyWhat;
    }
    el.progress.max = total;
    el.progress.value = done;
    el.progress.setAttribute('aria-valuetext', `${Math.floor((done / total) * 100)}%`);
    const quarter = Math.floor((done / total) * 4);
    if (quarter > announcedQuarter && quarter < 4) {
      announcedQuarter = quarter;
      el.imageStatus.textContent = `${busyWhat} ${quarter * 25}%`;
    }
  }

  let busyCount = 0;
  function busy(on, what) {
    busyCount = Math.max(0, busyCount + (on ? 1 : -1));
    const shown = busyCount > 0;
    el.progress.hidden = !shown;
    el.cancel.hidden = !shown;
    el.find.disabled = shown;
    el.patch.disabled = shown;
    if (on) {
      el.progress.removeAttribute('value');
      el.progress.removeAttribute('aria-valuetext');
      busyWhat = what;
      busyPhase = undefined;
      announcedQuarter = 0;
      el.imageStatus.textContent = what;
    }
  }

  let reading = null; // the FileReader at work, if any
  let lastAction = null; // the button whose work Cancel ends
  el.cancel.addEventListener('click', () => {
    if (reading) reading.abort();
    reading = null;
    if (worker) worker.terminate();
    worker = null;
    workerFile = null;
    fileReading = null;
    for (const { reject } of pending.values()) reject(new Error('cancelled'));
    pending.clear();
    busyCount = 1;
    busy(false);
    el.imageStatus.textContent = 'Cancelled.';
    // The focus back where the work was asked for, not lost with the button.
    (lastAction || el.find).focus();
  });

  function readWithProgress(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reading = reader;
      reader.onprogress = (event) => {
        if (event.lengthComputable) showProgress(event.loaded, event.total);
      };
      reader.onload = () => {
        reading = null;
        resolve(reader.result);
      };
      reader.onerror = () => {
        reading = null;
        reject(reader.error);
      };
      reader.onabort = () => reject(new Error('cancelled'));
      reader.readAsArrayBuffer(file);
    });
  }

  const mib = (bytes) => `${(bytes / (1024 * 1024)).toFixed(1)} MiB`;

  function chooseFile(file) {
    previousKind = chosenKind || previousKind;
    chosenKind = null;
    chosenFile = null;
    showMessages(el.imageMessages, []);
    el.hits.replaceChildren();
    el.patchReport.textContent = '';
    el.summary.textContent = '';
    el.download.hidden = true;
    showChoices(el.slice, []);
    showChoices(el.part, []);
    if (!file) {
      el.imageInfo.textContent = '';
      return;
    }
    if (file.size > MAX_IMAGE_BYTES) {
      el.imageInfo.textContent = '';
      showMessages(el.imageMessages, [{
        severity: 'error',
        text: `error: ${file.name} is ${mib(file.size)}; the page holds images up to ${mib(MAX_IMAGE_BYTES)}: use brantix-cli for it`,
      }]);
      return;
    }
    chosenFile = file;
    el.imageInfo.textContent = `${file.name}, ${file.size} bytes`;
    summarize(true);
  }

  // The chosen file in the worker's file system, read once per choice.
  let fileReading = null;
  async function imageInWorker() {
    if (!chosenFile) throw new Error('choose an image first');
    // Started on first use: the calculator is interactive sooner.
    if (!worker) {
      workerStarting ||= startWorker().finally(() => { workerStarting = null; });
      await workerStarting;
    }
    if (workerFile === chosenFile) return;
    if (fileReading && fileReading.file === chosenFile) {
      await fileReading.done;
      return;
    }
    const file = chosenFile;
    const done = (async () => {
      busy(true, `Reading ${file.name}…`);
      try {
        const bytes = await readWithProgress(file);
        if (!worker) throw new Error('cancelled');
        el.progress.removeAttribute('value');
        await ask({ type: 'image', name: file.name, bytes }, [bytes]);
        workerFile = file;
      } finally {
        busy(false);
      }
    })();
    fileReading = { file, done };
    await done;
  }

  // A fat Mach-O file's slices and a DS ROM's parts: a list shown only
  // for a file that has them, its label with it.
  function showChoices(select, entries) {
    const label = document.querySelector(`label[for="${select.id}"]`);
    const kept = select.value;
    select.replaceChildren(...entries.map(([value, text]) => {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = text;
      return option;
    }));
    if (entries.some(([value]) => value === kept)) select.value = kept;
    select.hidden = entries.length === 0;
    label.hidden = select.hidden;
  }

  // The part of the file chosen, as find and patch take it.
  function imageChoice() {
    if (!el.slice.hidden && el.slice.value) return { slice: el.slice.value };
    if (!el.part.hidden && el.part.value === 'arm7') return { arm7: true };
    if (!el.part.hidden && el.part.value !== 'arm9') return { overlay: el.part.value };
    return {};
  }

  // The kind of file chosen and of the one before it, as the summary's
  // first word names them ('raw', 'NSO', 'ELF32', 'Mach-O', 'DS'); null
  // while unknown.
  let chosenKind = null;
  let previousKind = null;
  const kindOf = (text) => (text.startsWith('!') ? null : text.split(/[\s,]/)[0]);
  const TAKES_BASE = ['raw', 'NSO'];
  const SELF_PLACED = { ELF32: 'an ELF file', ELF64: 'an ELF file', 'Mach-O': 'a Mach-O file', DS: 'a DS ROM' };

  // Base belongs to the file it was typed for: cleared when the new file
  // gives its own addresses, or is of the other kind that takes one (a
  // raw ROM's base is no module's). Why, in the words shown.
  async function baseForNewFile(file) {
    if (!el.base.value.trim()) return '';
    const reply = await ask({ type: 'summary', options: { ...imageOptions(), base: '' } });
    if (file !== chosenFile) return '';
    // A fat file or a DS ROM is known by its choices even when no part is read yet.
    const [choices] = reply.summary.split('\n', 1);
    const kind = choices.startsWith('slice') ? 'Mach-O' : choices.startsWith('overlay') ? 'DS'
      : kindOf(reply.summary.slice(reply.summary.indexOf('\n') + 1));
    chosenKind = kind;
    let why = '';
    if (SELF_PLACED[kind]) why = `${SELF_PLACED[kind]} gives its own addresses`;
    else if (TAKES_BASE.includes(kind) && TAKES_BASE.includes(previousKind) && kind !== previousKind) {
      why = `it was set for ${previousKind === 'raw' ? 'a raw image' : 'an NSO module'}`;
    }
    if (!why) return '';
    el.base.value = '';
    return ` Base cleared: ${why}.`;
  }

  // What the image room reads in the file: its kind and segments.
  async function summarize(newFile = false, note = '') {
    try {
      const file = chosenFile;
      await imageInWorker();
      if (file !== chosenFile) return;
      const baseNote = newFile ? await baseForNewFile(file) : note;
      if (file !== chosenFile) return;
      const asked = JSON.stringify(imageChoice());
      const reply = await ask({ type: 'summary', options: imageOptions() });
      if (file !== chosenFile) return;
      const newline = reply.summary.indexOf('\n');
      const [kind, ...names] = reply.summary.slice(0, newline).split(' ').filter(Boolean);
      const text = reply.summary.slice(newline + 1);
      showChoices(el.slice, kind === 'slice' ? names.map((name) => [name, name]) : []);
      showChoices(el.part, kind === 'overlay'
        ? [['arm9', 'ARM9'], ['arm7', 'ARM7'], ...names.map((id) => [id, `ARM9 overlay ${id}`])] : []);
      // A fat file with several ARM slices is read in the first one listed.
      if (JSON.stringify(imageChoice()) !== asked) {
        summarize(false, baseNote);
        return;
      }
      el.summary.textContent = text.startsWith('!') ? pageWords(text.slice(1)) : text;
      chosenKind = kindOf(text) || chosenKind;
      if (busyCount === 0) el.imageStatus.textContent = `Read ${file.name}.${baseNote}`;
    } catch (e) {
      if (e.message !== 'cancelled') el.summary.textContent = '';
    }
  }

  // The image's options as find and patch take them (brantix-cli's
  // --isa, --arch, --base, ...), and the file's name for their messages.
  function imageOptions() {
    return {
      name: chosenFile ? chosenFile.name : '',
      isa: el.imageIsa.value,
      arch: el.imageArch.value,
      base: el.base.value.trim(),
      ...imageChoice(),
    };
  }

  async function runOnImage(what, message, onProgress) {
    const failed = (e) => {
      if (e.message !== 'cancelled') {
        showMessages(el.imageMessages, [{ severity: 'error', text: `error: ${e.message}` }]);
      }
      return null;
    };
    try {
      await imageInWorker();
    } catch (e) {
      return failed(e);
    }
    busy(true, what);
    try {
      return await ask(message, [], onProgress);
    } catch (e) {
      return failed(e);
    } finally {
      busy(false);
    }
  }

  el.find.addEventListener('click', async () => {
    showMessages(el.imageMessages, []);
    el.imageStatus.textContent = '';
    lastAction = el.find;
    el.hits.replaceChildren();
    const destinations = el.destinations.value.trim().split(/\s+/).filter(Boolean);
    if (!chosenFile) {
      showMessages(el.imageMessages, [{ severity: 'error', text: 'error: choose an image first' }]);
      return;
    }
    const options = {
      ...imageOptions(),
      calls: el.findCalls.checked,
      count: el.findCount.checked,
      throughVeneers: el.findVeneers.checked,
    };
    const reply = await runOnImage(`Finding in ${chosenFile.name}…`, { type: 'find', options, destinations },
      showProgress);
    if (!reply) return;
    const { result } = reply;
    const lines = result.output.split('\n').filter(Boolean);
    el.hits.replaceChildren(...lines.map((line) => {
      const item = document.createElement('li');
      const text = document.createElement('span');
      text.textContent = line;
      const copy = document.createElement('button');
      copy.type = 'button';
      copy.className = 'copy';
      copy.textContent = 'Copy';
      copy.dataset.text = line;
      copy.setAttribute('aria-label', `Copy ${line}`);
      item.append(text, copy);
      return item;
    }));
    showMessages(el.imageMessages, result.messages);
    // find's status is grep's: 1 is no hit, 2 an error.
    el.imageStatus.textContent = result.status === 2 ? 'Find failed.'
      : options.count ? 'Counted.' : `${lines.length} found.`;
  });

  const EXTENSIONS = { ips: '.ips', ips32: '.ips', pchtxt: '.pchtxt' };
  let downloadUrl = null;

  el.patch.addEventListener('click', async () => {
    showMessages(el.imageMessages, []);
    el.imageStatus.textContent = '';
    lastAction = el.patch;
    el.patchReport.textContent = '';
    el.download.hidden = true;
    if (downloadUrl) URL.revokeObjectURL(downloadUrl);
    downloadUrl = null;
    if (!chosenFile) {
      showMessages(el.imageMessages, [{ severity: 'error', text: 'error: choose an image first' }]);
      return;
    }
    const format = el.patchOutput.value;
    const stem = chosenFile.name.replace(/\.[^.]*$/, '') || chosenFile.name;
    let name = format ? `${stem}${EXTENSIONS[format]}` : `patched-${chosenFile.name}`;
    const reply = await runOnImage(`Patching ${chosenFile.name}…`, {
      type: 'patch', options: { ...imageOptions(), format, output: name }, lines: el.patchLines.value,
    }, showProgress);
    if (!reply) return;
    const { result } = reply;
    el.patchReport.textContent = result.output;
    showMessages(el.imageMessages, result.messages);
    if (result.status === 0 && result.file) {
      if (result.fileName) name = result.fileName;
      downloadUrl = URL.createObjectURL(new Blob([result.file], { type: 'application/octet-stream' }));
      el.download.href = downloadUrl;
      el.download.download = name;
      el.download.textContent = `Download ${name}`;
      el.download.hidden = false;
      el.imageStatus.textContent = `Patched: ${name} is ready to download.`;
    } else {
      el.imageStatus.textContent = 'Nothing was patched.';
    }
  });

  el.image.addEventListener('change', () => chooseFile(el.image.files[0] || null));
  for (const control of [el.base, el.slice, el.part]) {
    control.addEventListener('change', () => { if (chosenFile) summarize(); });
  }
  el.dropZone.addEventListener('dragover', (event) => {
    event.preventDefault();
    el.dropZone.classList.add('over');
  });
  el.dropZone.addEventListener('dragleave', () => el.dropZone.classList.remove('over'));
  el.dropZone.addEventListener('drop', (event) => {
    event.preventDefault();
    el.dropZone.classList.remove('over');
    const file = event.dataTransfer.files[0];
    if (file) chooseFile(file);
  });

  // ---- Start ----------------------------------------------------------

  async function start() {
    try {
      engine = await loadEngine();
    } catch (e) {
      el.status.textContent = `The engine could not be loaded: ${e.message}`;
      return;
    }
    el.mnemonic.replaceChildren(...engine.mnemonicList().map((entry) => {
      const option = document.createElement('option');
      option.textContent = entry;
      return option;
    }));
    el.mnemonic.selectedIndex = WINDOW_DEFAULT_ENTRY;

    for (const field of [el.origin, el.destination]) {
      field.addEventListener('input', () => {
        applyHexEntry(field);
        recompute();
      });
    }
    for (const field of [el.origin, el.destination, el.opcode]) {
      field.addEventListener('focus', () => field.select());
    }
    el.mnemonic.addEventListener('change', mnemonicChosen);
    el.isa.addEventListener('change', () => {
      el.arch.value = DEFAULT_ARCH[isaOf()];
      setMnemonicControls();
      recompute();
      decode();
      batch();
    });
    el.arch.addEventListener('change', () => {
      recompute();
      decode();
      batch();
    });
    el.form.addEventListener('input', recompute);
    el.operands.addEventListener('input', recompute);
    el.decodeOrigin.addEventListener('input', decode);
    el.decodeOpcode.addEventListener('input', decode);
    el.batchLines.addEventListener('input', batch);
    window.addEventListener('hashchange', readFragment);
    readFragment();
    el.status.textContent = 'Ready.';
    document.body.dataset.ready = 'true';
    performance.mark('brantix-ready');
  }

  start();
})();
