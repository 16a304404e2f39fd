// The dashboard's floating AI chat: whether it is shown and where.
export class AiWindowStore {
  open = $state(false);
  x = $state(100);
  y = $state(100);
}
