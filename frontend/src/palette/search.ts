// The palette's searches: each change of the back-end query waits 100 ms
// for the next one, and an answer that arrives after a further change is
// dropped, so the rows always answer the newest query that was sent.
import type { SearchResponse } from "../shell/records";

export interface SearchState {
  response: SearchResponse | null;
  error: string | null;
  resolved: string | null;  // the query the response or error answers
}

export const kNoSearch: SearchState = { response: null, error: null, resolved: null };
export const kSearchDelayMs = 100;

// The sentence shown for a failed search.
export function searchErrorText(failure: unknown): string {
  let text = "";
  if (typeof failure === "string") text = failure;
  else if (failure !== null && typeof failure === "object" && "message" in failure) {
    text = String((failure as { message: unknown }).message);
  }
  text = text.replace(/^Generic error: /, "").trim();
  return text ? `Search failed: ${text}` : "Search failed.";
}

export interface Timers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const kRealTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class SearchScheduler {
  private waiting: unknown = null;  // the timer of the search not yet sent
  private generation = 0;           // raised by every request and by stop
  private query: string | null | undefined = undefined;

  constructor(
    private readonly search: (query: string) => Promise<SearchResponse>,
    private readonly settle: (state: SearchState) => void,
    private readonly timers: Timers = kRealTimers,
  ) {}

  // Searches for `query` (null: nothing) after the delay, unless another
  // request comes first; asking again for the same query changes nothing.
  request(query: string | null): void {
    if (query === this.query) return;
    this.query = query;
    const generation = ++this.generation;
    if (this.waiting !== null) this.timers.clear(this.waiting);
    this.waiting = this.timers.set(() => {
      this.waiting = null;
      void this.run(query, generation);
    }, kSearchDelayMs);
  }

  // Drops the waiting search and every answer still to come; the next
  // request searches again whatever its query.
  stop(): void {
    this.generation += 1;
    this.query = undefined;
    if (this.waiting !== null) this.timers.clear(this.waiting);
    this.waiting = null;
  }

  private async run(query: string | null, generation: number): Promise<void> {
    if (query === null) {
      this.settle(kNoSearch);
      return;
    }
    let state: SearchState;
    try {
      state = { response: await this.search(query), error: null, resolved: query };
    } catch (failure) {
      console.error("Search failed:", failure);
      state = { response: null, error: searchErrorText(failure), resolved: query };
    }
    if (generation === this.generation) this.settle(state);
  }
}
