// The message under the form: why a run made nothing, or what went wrong,
// with the program's own words below where it has some.
export class MessageView {
  constructor() {
    this.element = document.getElementById('message');
  }

  // Shows text, with detail on a line of its own; '' takes the message away.
  show(text, detail) {
    this.element.textContent = detail ? `${text}\n${detail}` : text;
    this.element.hidden = text === '';
  }

  focus() {
    this.element.focus();
  }
}

