// The script put into every document of a WebView. In a document of a trusted
// origin it defines window.external, whose members call the host through a
// synchronous request to the bridge scheme, and a VBArray for the arrays the
// host returns. In any other document it does nothing.
#include "platform/browser/bridge.h"

namespace platform::browser::detail {

static const char kScriptBody[] = R"JS(
  var loc = window.location;
  function trusted() {
    if (CFG.server && loc.origin === CFG.server) return true;
    if (CFG.local && loc.protocol === 'file:') {
      var path;
      try { path = decodeURIComponent(loc.pathname); } catch (e) { return false; }
      return path.indexOf(CFG.local) === 0 && path.indexOf('/../') < 0;
    }
    return false;
  }
  if (!trusted()) return;

  // Taken now, so that a page replacing them cannot break the bridge.
  var XHR = window.XMLHttpRequest, stringify = JSON.stringify, parse = JSON.parse;
  var enc = window.encodeURIComponent, geval = window.eval, ErrorC = window.Error;
  var TypeErrorC = window.TypeError, RangeErrorC = window.RangeError;
  var WeakMapC = window.WeakMap, ProxyC = window.Proxy, freeze = Object.freeze;
  var defineProperty = Object.defineProperty, objectProto = Object.prototype;
  var logError = window.console && window.console.error ? window.console.error.bind(window.console)
                                                        : function () {};

  var bytes = new Uint8Array(16);
  window.crypto.getRandomValues(bytes);
  var doc = '';
  for (var b = 0; b < bytes.length; b++) doc += (bytes[b] < 16 ? '0' : '') + bytes[b].toString(16);

  function send(op, query) {
    var x = new XHR();
    x.open('GET', CFG.scheme + ':' + op + '?v=' + CFG.view + '&t=' + CFG.token + '&d=' + doc + query,
           false);
    x.send(null);
    return parse(x.responseText);
  }

  function scriptError(Ctor, number, text) {
    var e = new Ctor(text);
    e.number = number;
    e.description = text;
    return e;
  }

  // Arrays from the host behave like the safe arrays IE hands its pages.
  var items = new WeakMapC();
  function valuesOf(o) {
    var v = (o !== null && (typeof o === 'object' || typeof o === 'function')) ? items.get(o) : undefined;
    if (!v) throw scriptError(TypeErrorC, -2146823275, 'VBArray expected');
    return v;
  }
  function checkDimension(d) {
    if (d !== undefined && Number(d) !== 1)
      throw scriptError(RangeErrorC, -2146828279, 'Subscript out of range');
  }
  var arrayMethods = {
    toArray: function () { return valuesOf(this).slice(); },
    ubound: function (d) { checkDimension(d); return valuesOf(this).length - 1; },
    lbound: function (d) { checkDimension(d); valuesOf(this); return 0; },
    dimensions: function () { valuesOf(this); return 1; },
    getItem: function (i) {
      var v = valuesOf(this), n = Number(i);
      if (!(n >= 0 && n < v.length && n === Math.floor(n)))
        throw scriptError(RangeErrorC, -2146828279, 'Subscript out of range');
      return v[n];
    }
  };
  function SafeArray(values) { items.set(this, values); freeze(this); }
  for (var m in arrayMethods) SafeArray.prototype[m] = arrayMethods[m];
  SafeArray.prototype.toString = function () { return 'unknown'; };
  freeze(SafeArray.prototype);

  if (typeof window.VBArray === 'undefined') {
    var VBArray = function VBArray(array) {
      var v = valuesOf(array);
      if (!(this instanceof VBArray)) return new VBArray(array);
      items.set(this, v);
    };
    for (var k in arrayMethods) VBArray.prototype[k] = arrayMethods[k];
    defineProperty(window, 'VBArray', {value: VBArray, writable: true, configurable: true});
  }

  function decode(r) {
    if (r === null || typeof r !== 'object') return r;
    if (r.a) {
      var out = [];
      for (var i = 0; i < r.a.length; i++) out.push(decode(r.a[i]));
      return new SafeArray(out);
    }
    if (r.d !== undefined) return Number(r.d);
    return undefined;
  }

  function encodeArg(v) {
    switch (typeof v) {
      case 'string': return ['s', v];
      case 'number':
        if (v === (v | 0) && (v !== 0 || 1 / v > 0)) return ['i', v];
        return ['d', isFinite(v) ? v : String(v)];
      case 'boolean': return ['b', v];
      case 'object':
        if (v === null) return ['z'];
        var own = items.get(v);
        // What the page would serialize: a Date becomes its text, and so on.
        var snapshot = parse(stringify(own ? own : v));
        if (snapshot === null || typeof snapshot !== 'object') return encodeArg(snapshot);
        return ['o', snapshot];
      default: return ['e'];
    }
  }

  function member(name) {
    return function () {
      var args = [];
      for (var i = 0; i < arguments.length; i++) args.push(encodeArg(arguments[i]));
      var r = send('call', '&n=' + enc(name) + '&a=' + enc(stringify(args)));
      var scripts = r.s || [];
      for (var k = 0; k < scripts.length; k++) {
        try { geval(scripts[k]); } catch (e) { logError(e); }
      }
      if (!r.ok) throw scriptError(ErrorC, r.hr, r.msg);
      return decode(r.r);
    };
  }

  var known = Object.create(null);
  function lookup(name) {
    if (typeof name !== 'string') return undefined;
    if (!(name in known)) {
      var r = send('lookup', '&n=' + enc(name));
      known[name] = r.ok ? member(name) : undefined;
    }
    if (known[name] === undefined && name in objectProto) return objectProto[name];
    return known[name];
  }
  var external = new ProxyC({}, {
    get: function (t, name) { return lookup(name); },
    has: function (t, name) { return lookup(name) !== undefined; },
    set: function () { return false; },
    defineProperty: function () { return false; },
    deleteProperty: function () { return false; }
  });
  try {
    defineProperty(window, 'external', {value: external, enumerable: true, configurable: true});
  } catch (e) {
    window.external = external;
  }
)JS";

std::string BridgeScript(const std::string& configJson) {
    std::string script = "(function () {\n  'use strict';\n  var CFG = ";
    script += configJson;
    script += ";\n";
    script += kScriptBody;
    script += "})();\n";
    return script;
}

}  // namespace platform::browser::detail
